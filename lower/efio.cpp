// Files and printing, file-system services, search lists, temporary names, file-name
// verification, descriptor sets and the file layer's hooks.
#include "efio.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "emsc.h"
#include "folder_sync.h"
#include "inside_folder.h"
#include "internal.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;

// The state of one listing between calls of efio_NextFilename. All matching names are read and
// sorted on the first call, so files made or deleted later do not change what is handed out. next
// indexes the name to give next; once it reaches names.size() the listing is finished and the
// handle is freed.
struct Efio_Listing {
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Wraps the system's fd_set so that callers hold only a pointer to it. The efio_FD_ functions
// check the descriptor's range before they touch the set.
struct Efio_FdSet {
  fd_set set;
};

namespace {

const char *ErrnoText(int error) { return std::strerror(error); }

// Both separators count because stored names may come from Windows: "C:\maps\a.tif" has to split
// just as "/maps/a.tif" does.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "directory/name" with exactly one separator between them; an empty directory gives name.
std::string JoinPath(const std::string &directory, const std::string &name) {
  if (directory.empty()) return name;
  // A directory that already ends in a separator gets no second one: "/" and "a" give "/a", not
  // "//a".
  if (IsSeparator(directory.back())) return directory + name;
  return directory + "/" + name;
}

// The last component of a path (after the last "/" or "\").
std::string BaseName(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PathExists(const std::string &path) {
  // stat follows links, so a link whose target is gone counts as absent, and so does a name inside
  // a folder this process may not search.
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The path of name on the list: an absolute name as it stands, else "directory/name" of the first
// directory that holds it, the name staying inside that directory; "" when there is none.
std::string FindOnList(const Efio_SearchList &list, const char *name) {
  // An absolute name does not depend on the list, so the directories are not tried after it. The
  // empty string is the sign for "not found", which callers test with empty().
  if (name[0] == '/') return PathExists(name) ? name : "";
  for (int32_t i = 0; list.directories && i < list.count; ++i) {
    // A null entry is skipped and does not end the search; the first directory in list order that
    // holds the name wins.
    if (!list.directories[i]) continue;
    std::string path;
    if (lower::PathInside(list.directories[i], name, lower::Links::Follow, path) && PathExists(path)) return path;
  }
  return {};
}

// A file pattern: the shell wild cards, and ".dll" also standing for ".so".
bool MatchesPattern(const std::string &pattern, const char *name) {
  // With no flags, "*" also matches a leading period, so the pattern "*" lets ".", ".." and hidden
  // names through. Callers that want only files have to filter them out.
  if (::fnmatch(pattern.c_str(), name, 0) == 0) return true;
  constexpr std::size_t kDllLength = 4;
  if (pattern.size() >= kDllLength &&
      pattern.compare(pattern.size() - kDllLength, kDllLength, ".dll") == 0) {
    // The swap is tried only after the pattern as given has failed: "lib*.dll" becomes "lib*.so"
    // and so matches "libgeo.so". Only a lower-case ".dll" at the very end of the pattern is
    // swapped.
    const std::string shared = pattern.substr(0, pattern.size() - kDllLength) + ".so";
    return ::fnmatch(shared.c_str(), name, 0) == 0;
  }
  return false;
}

// The sorted names of a directory that match the pattern. False with errno set when the
// directory cannot be opened, or cannot be read to its end (the listing would lack names).
bool ListDirectory(const std::string &directory, const std::string &pattern,
                   std::vector<std::string> &names) {
  // Closed however the listing ends (memory may run out while the names are copied).
  std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return false;
  for (;;) {
    errno = 0; // the end of the listing leaves it so, a failed read sets it
    const dirent *entry = ::readdir(dir.get());
    if (!entry) break;
    if (MatchesPattern(pattern, entry->d_name)) names.emplace_back(entry->d_name);
  }
  // A null entry means either the end or a failure, and only errno tells them apart. It is saved
  // first because clearing the names may change it, and the names go so that no partial listing
  // reaches the caller.
  if (const int error = errno) {
    names.clear();
    errno = error;
    return false;
  }
  dir.reset();
  // readdir gives names in no set order; sorting makes the result the same from one run to the
  // next.
  std::sort(names.begin(), names.end());
  return true;
}

// Accepts "r", "w" or "a" followed by at most one "+" and at most one "b" in either order, so
// "rb+" and "r+b" both pass while "r++" and "rt" do not. A null mode is refused as well.
bool ValidMode(const char *mode) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  bool plus = false, binary = false;
  for (const char *p = mode + 1; *p; ++p) {
    // Any character other than "+" picks the binary flag here; the next test then refuses it
    // unless it is a "b" met for the first time.
    bool &seen = *p == '+' ? plus : binary;
    if ((*p != '+' && *p != 'b') || seen) return false;
    seen = true;
  }
  return true;
}

// The print-sink stream of stdout and stderr; false for any other file.
bool StandardStream(FILE *file, lower::Stream &stream) {
  if (file != stdout && file != stderr) return false;
  stream = file == stdout ? lower::Stream::Out : lower::Stream::Err;
  return true;
}

// Text for stdout and stderr is formatted in full and handed to the print sink, while any other
// file is written directly. Returns the number of bytes, or -1 for a null file or format. The
// caller keeps ownership of ap and ends it.
int32_t PrintTo(FILE *file, const char *format, va_list ap) {
  if (!file || !format) return -1;
  lower::Stream stream;
  if (StandardStream(file, stream)) {
    const std::string text = lower::VFormat(format, ap);
    lower::Write(stream, text);
    return static_cast<int32_t>(text.size());
  }
  return std::vfprintf(file, format, ap);
}

// ---- Temporary directory ------------------------------------------------------------------

std::mutex tmpMutex;
// Guarded by tmpMutex, as is the set below.
std::string tmpDirectory;                // "" while the default is in effect
// Entries are never erased. A std::set does not move its elements, so the pointers handed out stay
// valid while other texts are added, and setting the same directories in turn stores each text
// once.
std::set<std::string> tmpDirectoryTexts; // texts handed out by efio_DirectorySetTemporary
// Shared by marked and unmarked names and by all threads: each fetch_add gives a different number
// until the 32 bits wrap round.
std::atomic<uint32_t> tmpCounter{0};

// TMPDIR comes before TMP, and TMP before TEMP; a variable set to the empty text counts as not
// set. The environment is read on each call, so a change to it takes effect as long as no
// directory has been set explicitly.
std::string DefaultTemporaryDirectory() {
  for (const char *variable : {"TMPDIR", "TMP", "TEMP"}) {
    const char *value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "/tmp";
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// directory.
std::string TemporaryDirectory() {
  std::lock_guard<std::mutex> lock(tmpMutex);
  return tmpDirectory.empty() ? DefaultTemporaryDirectory() : tmpDirectory;
}

// The mark of the temporary names made on this machine: ".taviron-" and eight hex digits of the
// machine's name (the names are unique to a machine only through their process ids).
const std::string &TemporaryMark() {
  // A function-local static is initialized once even when several threads arrive together. Should
  // building it throw, nothing is kept and the next call tries again.
  static const std::string mark = [] {
    // The last byte is kept out of gethostname's reach and stays zero, so a name cut short still
    // ends in a null byte.
    char host[256] = {};
    // With no host name the loop below does nothing and the digits are those of the starting
    // value, 811c9dc5.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char *c = host; *c; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
    return lower::Format(".taviron-%08x-", hash);
  }();
  return mark;
}

// The longest name the file system of the directory takes for one entry.
std::size_t NameLimit(const std::string &directory) {
  // pathconf answers -1 both on failure and where there is no fixed limit; NAME_MAX stands in for
  // either.
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

// marked: "<prefix><mark><pid>-<counter>", which RemoveStaleTemporaries knows; else
// "<prefix><pid>_<counter>". The name stays within the directory's limit for one name, with room
// after it for what follows such a name (a journal's "-journal"): a prefix too long for that (one
// made of a long file name) is shortened, never within a UTF-8 character.
char *MakeTempName(const char *directory, const char *prefix, Eerr_ErrorReport **err,
                   const char *reporter, bool marked) {
  // A null or empty directory means the temporary directory in effect. The name is returned as a
  // heap copy, or null after a report. Only the name is made: no file is created under it.
  const std::string dir = directory && *directory ? directory : TemporaryDirectory();
  // The prefix begins a name inside the directory: a "/" in it would lead elsewhere ("../x",
  // "sub/x").
  if (prefix && std::strchr(prefix, '/')) {
    lower::Report(err, reporter, 4, "Invalid temporary name prefix %.200s", prefix);
    return nullptr;
  }
  // With process id 1234, an unmarked tail is "1234_" and a marked one is ".taviron-", eight hex
  // digits, then "-1234-". OwnerOfTemporary reads this layout back, so the two have to change
  // together.
  const std::string tail = (marked ? TemporaryMark() : "") + std::to_string(::getpid()) + (marked ? "-" : "_");
  constexpr std::size_t kCounterDigits = 10; // of the 32-bit counter
  constexpr std::size_t kRoomAfter = sizeof "-journal" - 1;
  // For a limit of 255 and a marked tail with process id 1234: the tail takes 23 bytes, the
  // counter up to 10 and "-journal" 8, which makes 41 and leaves 214 bytes for the prefix.
  const std::size_t limit = NameLimit(dir), fixed = tail.size() + kCounterDigits + kRoomAfter;
  std::string head = prefix ? prefix : "";
  if (const std::size_t room = limit > fixed ? limit - fixed : 0; head.size() > room) {
    // The step back runs while the first byte to be dropped is a UTF-8 continuation byte
    // (10xxxxxx). If a two-byte character fills bytes 213 and 214 and the room is 214, byte 214 is
    // such a byte, so the cut moves to 213 and the whole character goes. head[cut] exists because
    // the prefix is longer than the room.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
    head.resize(cut);
  }
  const std::string stem = head + tail;
  constexpr int kAttempts = 100000;
  // Each attempt takes a new number from the counter, so a name that is taken is not tried again.
  // The bound stops the search in a folder where name after name is in use.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = JoinPath(dir, stem + std::to_string(tmpCounter.fetch_add(1)));
    struct stat info;
    // lstat does not follow links, so a link with a missing target still counts as a taken name.
    if (::lstat(name.c_str(), &info) == 0) continue;
    // Only ENOENT shows that the name is free. Anything else, such as a missing permission on the
    // folder, would meet the next number as well, so the search ends at once.
    if (errno != ENOENT) {
      lower::Report(err, reporter, 1, "Unable to make a temporary name in %s: %s", dir.c_str(),
                    ErrnoText(errno));
      return nullptr;
    }
    char *copy = lower::HeapCopy(name.data(), name.size());
    if (!copy) lower::Report(err, reporter, 2, "Error allocating temporary name");
    return copy;
  }
  lower::Report(err, reporter, 3, "No free temporary name in %s", dir.c_str());
  return nullptr;
}

// The process id in a marked temporary name made on this machine (what follows the counter, a
// journal's "-journal" say, is allowed); 0 for any other name.
pid_t OwnerOfTemporary(const char *name) {
  // The last mark in the name counts, because the prefix may itself be an older temporary name
  // with a mark of its own. For a mark followed by "1234-7-journal" the answer is 1234; names made
  // unmarked hold no mark and give 0.
  const std::string &mark = TemporaryMark();
  const char *at = nullptr;
  for (const char *p = std::strstr(name, mark.c_str()); p; p = std::strstr(p + 1, mark.c_str())) at = p;
  if (!at) return 0;
  const char *p = at + mark.size();
  int64_t pid = 0;
  int digits = 0;
  // Stopping after 11 digits keeps the sum far within 64 bits; the range test below then refuses
  // what does not fit a process id.
  for (; *p >= '0' && *p <= '9' && digits < 11; ++p, ++digits) pid = pid * 10 + (*p - '0');
  // The "-" and at least one counter digit must follow, so a name that merely contains the mark
  // and a number is not taken for a temporary file. The answer decides what RemoveStaleTemporaries
  // deletes, so loosening this test would put other files at risk.
  if (digits == 0 || pid <= 0 || pid > INT32_MAX || *p != '-' || !(p[1] >= '0' && p[1] <= '9')) return 0;
  return static_cast<pid_t>(pid);
}

// ---- File-name verification -------------------------------------------------------------

std::mutex verifyMutex;
// This and the four variables after it are guarded by verifyMutex. The callback and its user data
// are set together and read together, so one is not paired with the other's predecessor.
void *installedUserData = nullptr;
Efio_LocateFunction installedCallback = nullptr;
// Searched in the order in which the folders were added; efio_FileNameVerifyAddDefaultPath keeps
// duplicates out.
std::vector<std::string> defaultPaths;
// Maps the name as it was stored to the path found for it, so that a file met again in the same
// run is not searched or asked for a second time. Emptied when efio_FileNameCorrect is called with
// a null name.
std::map<std::string, std::string> runCorrections;
// The context handed to the locate callback when a correction brings none of its own. It is only
// borrowed: ForgetCorrectionContext has to be called before the object behind it goes away.
void *runContext = nullptr;
// The path the locate callback verified during the correction running on this thread.
thread_local std::string locatedPath;

// ---- Hooks ----------------------------------------------------------------------------------

std::atomic<Efio_LogFunction> logFunction{nullptr};
// The hooks are atomic so that they can be swapped without a lock.
std::atomic<Efio_QueryFunction> queryFunction{nullptr};

// ---- Tag files -------------------------------------------------------------------------------

constexpr std::size_t kMaxTagFile = 1u << 20;

// Strips spaces, tabs and carriage returns from both ends; a text of nothing else gives "". Once a
// first character is found a last one must exist, so the second search needs no test.
std::string Trim(const std::string &text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

} // namespace

namespace taviron::lower {

std::string TemporaryFolder() { return TemporaryDirectory(); }

// Deletes marked temporary files in the folder of placed whose process on this machine no longer
// exists. A file goes only if it is a regular file, belongs to the effective user and carries
// another process's id; in any doubt it stays.
void RemoveStaleTemporaries(const std::string &placed) noexcept {
  // It runs after the file is in place: nothing here may fail the write, so it takes no memory
  // (the folder's name on the stack, each stale file removed as the listing meets it) and gives up
  // quietly where it cannot go on.
  char folder[PATH_MAX];
  // Without a folder name that fits the buffer there is nothing to list, and the clean-up is
  // simply left out.
  if (!FolderOfInto(placed, folder)) return;
  // The folder is held open by descriptor, and the entries are examined and deleted relative to
  // it, so renaming the folder meanwhile does not lead the deletion elsewhere.
  const int dirFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  // The mark of this machine's names is made once per process.
  try {
    (void)TemporaryMark();
  } catch (...) {
    ::close(dirFd);
    // The first call of TemporaryMark allocates and may throw, which would end the program in a
    // noexcept function. Once it has succeeded here, the calls made by OwnerOfTemporary in the
    // loop only return the finished string.
    return;
  }
  // From here the listing owns the descriptor: closedir closes it, and only a failed fdopendir
  // leaves that to this function.
  DIR *listing = ::fdopendir(dirFd);
  if (!listing) {
    ::close(dirFd);
    return;
  }
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  // (A name removed while the folder is listed is one the listing has passed.)
  while (const dirent *entry = ::readdir(listing)) {
    const pid_t owner = OwnerOfTemporary(entry->d_name);
    // Files of this very process may still be in use by another of its threads.
    if (owner == 0 || owner == self) continue;
    struct stat info;
    // The entry itself is examined, not what a link points to, so a link with a marked name is
    // left alone.
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != user)
      continue;
    // A process of another user answers EPERM: it is alive.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

void ForgetCorrectionContext(const void *context) {
  // Clears the stored context only when it is the one named, so ending an older run does not take
  // the context away from a run begun since.
  if (!context) return;
  std::lock_guard<std::mutex> lock(verifyMutex);
  if (runContext == context) runContext = nullptr;
}

std::string FileToBeMade(const char *layerName) {
  ParsedLayerName parsed;
  // A null name or one that cannot be parsed gives "", the same answer as for a file that already
  // stands.
  if (!layerName || !ParseLayerName(layerName, parsed, nullptr, "FileToBeMade")) return {};
  struct stat info;
  // The path is returned only when stat says ENOENT. A file that stands, or one that cannot be
  // examined, gives "", and RemoveMadeFile does nothing for "", so undoing a failed write cannot
  // delete a file that was there before.
  return ::stat(parsed.file.c_str(), &info) == 0 || errno != ENOENT ? std::string() : parsed.file;
}

// Counterpart of FileToBeMade: deletes the file it named and the journal beside it. Results of the
// deletions are ignored, since either file may not have been made.
void RemoveMadeFile(const std::string &file) noexcept {
  if (file.empty()) return;
  ::unlink(file.c_str());
  char journal[PATH_MAX];
  constexpr char kJournal[] = "-journal";
  // sizeof kJournal counts the null byte too: with a PATH_MAX of 4096, a file name of 4087 bytes
  // is the longest that fits. The path is built on the stack so that the clean-up needs no memory.
  if (file.size() + sizeof kJournal > sizeof journal) return;
  std::memcpy(journal, file.data(), file.size());
  // Copies the nine bytes of "-journal" including its null byte, which ends the path.
  std::memcpy(journal + file.size(), kJournal, sizeof kJournal);
  ::unlink(journal);
}

} // namespace taviron::lower

extern "C" {

// ---- Files and streams --------------------------------------------------------------------

FILE *efio_Open(const char *path, const char *mode, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_Open", 1, "Invalid file name");
    return nullptr;
  }
  // Checked before fopen because the C library may accept further letters or ignore them; here
  // such a mode is refused the same way everywhere.
  if (!ValidMode(mode)) {
    lower::Report(err, "efio_Open", 2, "Invalid mode \"%s\" for %s", mode ? mode : "(null)", path);
    return nullptr;
  }
  FILE *file = std::fopen(path, mode);
  if (!file)
    lower::Report(err, "efio_Open", 3, "Unable to open %s with mode \"%s\": %s", path, mode,
                  ErrnoText(errno));
  return file;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"

// The reading counterpart of efio_Open, for regular files only. It reports under the name and
// codes of efio_Open, so callers see the same errors from either. Modes that begin with "w" or "a"
// are refused; "r+" opens for reading and writing.
FILE *lower::OpenRegularInput(const char *path, const char *mode, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_Open", 1, "Invalid file name");
    return nullptr;
  }
  if (!ValidMode(mode) || mode[0] != 'r') {
    lower::Report(err, "efio_Open", 2, "Invalid mode \"%s\" for %s", mode ? mode : "(null)", path);
    return nullptr;
  }
  bool other = false;
  const int fd = lower::OpenRegularFile(path, std::strchr(mode, '+') ? O_RDWR : O_RDONLY, &other);
  // On success the stream owns the descriptor, and closing the stream closes both.
  FILE *file = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
  if (!file) {
    // errno is saved before close can change it. The descriptor is still this function's to close
    // when fdopen has failed.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    lower::Report(err, "efio_Open", 3, "Unable to open %s with mode \"%s\": %s", path, mode,
                  other ? "not a regular file" : ErrnoText(error));
  }
  return file;
}

extern "C" {

int32_t efio_Close(FILE *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) {
    lower::Report(err, "efio_Close", 1, "Invalid file");
    return -1;
  }
  // Whatever fclose answers, the stream is gone afterwards and must not be used or closed again. A
  // failure here can be the first sign that buffered data did not reach the file.
  if (std::fclose(file) != 0) {
    lower::Report(err, "efio_Close", 2, "Error closing file: %s", ErrnoText(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_Create(const char *path, int32_t mode, Eerr_ErrorReport **err) try {
  // Makes sure that a file stands under the name. There is no O_TRUNC, so an existing file keeps
  // its contents. The permission bits of mode apply only to a new file, and the process's umask
  // still removes some of them.
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_Create", 1, "Invalid file name");
    return -1;
  }
  // Without waiting: a pipe under the name that nobody reads is refused at once (ENXIO), never
  // waited on for a reader.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode) & 07777);
  if (fd < 0) {
    // Kept because the stat below may overwrite errno, and the report has to give the reason why
    // the open failed.
    const int error = errno;
    // A file that stands is left as it is, whether or not this process may write it.
    struct stat info;
    if ((error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY) && ::stat(path, &info) == 0 &&
        S_ISREG(info.st_mode))
      return 0;
    lower::Report(err, "efio_Create", 2, "Unable to create %s: %s", path, ErrnoText(error));
    return -1;
  }
  ::close(fd);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_ReadSeq(FILE *file, void *buffer, int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null buffer is allowed only together with a count of 0.
  if (!file || (!buffer && count > 0) || count < 0) {
    lower::Report(err, "efio_ReadSeq", 1, "Invalid arguments");
    return -1;
  }
  const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(count), file);
  // A short count alone is no error: at the end of the file the caller gets the bytes that were
  // left, or 0. Only the stream's error flag turns it into -1.
  if (n < static_cast<std::size_t>(count) && std::ferror(file)) {
    lower::Report(err, "efio_ReadSeq", 2, "Error reading %d bytes: %s", count, ErrnoText(errno));
    // The flag would otherwise stay set and make a later short read at the end of the file look
    // like a failure.
    std::clearerr(file);
    return -1;
  }
  return static_cast<int32_t>(n);
} TAVIRON_GUARD(err, -1)

int32_t efio_WriteSeq(FILE *file, const void *buffer, int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || (!buffer && count > 0) || count < 0) {
    lower::Report(err, "efio_WriteSeq", 1, "Invalid arguments");
    return -1;
  }
  const std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(count), file);
  // Unlike a read, a short write is a failure in every case. A full count means only that the
  // stream took the bytes; an error in writing them out may first show in efio_Flush or
  // efio_Close.
  if (n < static_cast<std::size_t>(count)) {
    lower::Report(err, "efio_WriteSeq", 2, "Error writing %d bytes: %s", count, ErrnoText(errno));
    std::clearerr(file);
    return -1;
  }
  return static_cast<int32_t>(n);
} TAVIRON_GUARD(err, -1)

int32_t efio_ReadDirect(FILE *file, int64_t position, void *buffer, int32_t count,
                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The position counts from the start of the file. efio_Seek also checks the file, and its
  // positioning call is what C requires between reading and writing on a stream opened with "+".
  // The stream is left after the bytes read.
  if (efio_Seek(file, position, 0, err) < 0) {
    lower::Report(err, "efio_ReadDirect", 1, "Error returned from efio_Seek");
    return -1;
  }
  const int32_t n = efio_ReadSeq(file, buffer, count, err);
  if (n < 0) lower::Report(err, "efio_ReadDirect", 2, "Error returned from efio_ReadSeq");
  return n;
} TAVIRON_GUARD(err, -1)

int32_t efio_WriteDirect(FILE *file, int64_t position, const void *buffer, int32_t count,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Seeks from the start of the file, as efio_ReadDirect does. A position beyond the end is
  // accepted by the seek; on POSIX systems the gap then reads as zeros once something is written.
  if (efio_Seek(file, position, 0, err) < 0) {
    lower::Report(err, "efio_WriteDirect", 1, "Error returned from efio_Seek");
    return -1;
  }
  const int32_t n = efio_WriteSeq(file, buffer, count, err);
  if (n < 0) lower::Report(err, "efio_WriteDirect", 2, "Error returned from efio_WriteSeq");
  return n;
} TAVIRON_GUARD(err, -1)

int32_t efio_FileWriteSequential(FILE *file, const void *buffer, int32_t count,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Writes at the current position; all the checks are those of efio_WriteSeq.
  const int32_t n = efio_WriteSeq(file, buffer, count, err);
  if (n < 0) lower::Report(err, "efio_FileWriteSequential", 1, "Error returned from efio_WriteSeq");
  return n;
} TAVIRON_GUARD(err, -1)

int64_t efio_Seek(FILE *file, int64_t offset, int32_t whence, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || whence < 0 || whence > 2) {
    lower::Report(err, "efio_Seek", 1, "Invalid arguments");
    return -1;
  }
  // Callers pass 0, 1 or 2, mapped to the platform's constants by name so that their values do not
  // matter. The result is the new position from the start of the file, so seeking 0 bytes with
  // whence 2 gives the file's size.
  const int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  if (::fseeko(file, static_cast<off_t>(offset), origin) != 0) {
    lower::Report(err, "efio_Seek", 2, "Error seeking to %lld: %s", static_cast<long long>(offset),
                  ErrnoText(errno));
    return -1;
  }
  return static_cast<int64_t>(::ftello(file));
} TAVIRON_GUARD(err, -1)

int64_t efio_Tell(FILE *file) try { return file ? static_cast<int64_t>(::ftello(file)) : -1; } TAVIRON_GUARD_QUIET(-1)

int32_t efio_Flush(FILE *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) {
    lower::Report(err, "efio_Flush", 1, "Invalid file");
    return -1;
  }
  // Moves the stream's buffer to the system; it does not force the data onto the disk.
  if (std::fflush(file) != 0) {
    lower::Report(err, "efio_Flush", 2, "Error flushing file: %s", ErrnoText(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

char *efio_Fgets(char *buffer, int32_t size, FILE *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!buffer || size <= 0 || !file) {
    lower::Report(err, "efio_Fgets", 1, "Invalid arguments");
    return nullptr;
  }
  char *line = std::fgets(buffer, size, file);
  // Null without a report means the end of the file, null with a report a failed read. A line
  // keeps its newline, and one longer than size - 1 bytes arrives in several calls.
  if (!line && std::ferror(file)) {
    lower::Report(err, "efio_Fgets", 2, "Error reading a line: %s", ErrnoText(errno));
    std::clearerr(file);
  }
  return line;
} TAVIRON_GUARD(err, nullptr)

int32_t efio_Fgetc(FILE *file) try { return file ? std::fgetc(file) : EOF; } TAVIRON_GUARD_QUIET(EOF)

int32_t efio_Feof(FILE *file) try { return file ? std::feof(file) : 1; } TAVIRON_GUARD_QUIET(1)

int32_t efio_Fscanf(FILE *file, const char *format, ...) try {
  // A null file or format answers EOF, the same as input that ends before the first conversion.
  if (!file || !format) return EOF;
  va_list ap;
  va_start(ap, format);
  const int n = std::vfscanf(file, format, ap);
  va_end(ap);
  return n;
} TAVIRON_GUARD_QUIET(EOF)

int32_t efio_Sscanf(const char *text, const char *format, ...) try {
  if (!text || !format) return EOF;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsscanf(text, format, ap);
  va_end(ap);
  return n;
} TAVIRON_GUARD_QUIET(EOF)

int32_t efio_Printf(const char *format, ...) try {
  va_list ap;
  va_start(ap, format);
  // PrintTo refuses a null format, so it needs no test here; text for stdout goes to the print
  // sink.
  const int32_t n = PrintTo(stdout, format, ap);
  va_end(ap);
  return n;
} TAVIRON_GUARD_QUIET(-1)

int32_t efio_Fprintf(FILE *stream, const char *format, ...) try {
  va_list ap;
  va_start(ap, format);
  const int32_t n = PrintTo(stream, format, ap);
  va_end(ap);
  return n;
} TAVIRON_GUARD_QUIET(-1)

int32_t efio_Sprintf(char *buffer, const char *format, ...) try {
  if (!buffer || !format) return -1;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsprintf(buffer, format, ap);
  va_end(ap);
  return n;
} TAVIRON_GUARD_QUIET(-1)

int32_t efio_IsFileAscii(FILE *file) try {
  if (!file) return 0;
  // The caller's position is noted first and restored after the read. A stream that cannot seek,
  // such as a pipe, answers 0 with nothing consumed.
  const off_t position = ::ftello(file);
  if (position < 0 || ::fseeko(file, 0, SEEK_SET) != 0) return 0;
  unsigned char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
  // Noted before the seek back, and judged only after it, so that a failed read restores the
  // position too.
  const bool failed = std::ferror(file) != 0;
  ::fseeko(file, position, SEEK_SET);
  if (failed) {
    std::clearerr(file);
    return 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = buffer[i];
    // Tab to carriage return (0x09 to 0x0D) and 0x1A are allowed; other control bytes and 0x7F are
    // not. Bytes from 0x80 up pass, so UTF-8 text counts as text. Only the first 4096 bytes are
    // judged, and an empty file answers 1.
    if ((c < 0x20 && !(c >= '\t' && c <= '\r') && c != 0x1A) || c == 0x7F) return 0;
  }
  return 1;
} TAVIRON_GUARD_QUIET(0)

char *efio_GetTaggedData(const char *tagFile, const char *key, int32_t, Eerr_ErrorReport **err) try {
  // Returns a heap copy of the value of the first line whose key matches, or null. Null without a
  // report means that the file was read well but lacks the key.
  lower::Clear(err);
  if (!tagFile || !key || !*key) {
    lower::Report(err, "efio_GetTaggedData", 1, "Invalid tag file or key");
    return nullptr;
  }
  // A pipe under the name is refused at once, never waited on for a writer.
  bool other = false;
  FILE *file = lower::OpenRegularStream(tagFile, &other);
  if (!file) {
    lower::Report(err, "efio_GetTaggedData", 2, "Unable to open tag file %s: %s", tagFile,
                  other ? "not a regular file" : ErrnoText(errno));
    return nullptr;
  }
  // Read in pieces: tag files are small, and a buffer of the largest size for each would cost
  // more than the reading.
  std::string data;
  // The loop that uses this reads on while the data is at most 1 MiB, so a file of exactly 1048576
  // bytes is accepted, while a larger one stops the reading no more than one piece past the limit.
  char piece[4096];
  std::size_t n;
  while (data.size() <= kMaxTagFile && (n = std::fread(piece, 1, sizeof piece, file)) > 0) data.append(piece, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    lower::Report(err, "efio_GetTaggedData", 3, "Error reading tag file %s", tagFile);
    return nullptr;
  }
  if (data.size() > kMaxTagFile) {
    lower::Report(err, "efio_GetTaggedData", 4, "Tag file %s is too large", tagFile);
    return nullptr;
  }
  // The key comparison works on C strings, which end at a null byte, so a file that contains one
  // is refused as a whole.
  if (data.find('\0') != std::string::npos) {
    lower::Report(err, "efio_GetTaggedData", 5, "Tag file %s is not a text file", tagFile);
    return nullptr;
  }
  std::string value;
  bool found = false;
  int32_t lineNumber = 0;
  for (std::size_t start = 0; start < data.size();) {
    // Lines end at LF, CR or CR LF.
    std::size_t end = data.find_first_of("\n\r", start);
    // The last line need not have a line end. The comparison below may then start at data.size(),
    // which std::string allows, and start moves past the end, which finishes the loop.
    if (end == std::string::npos) end = data.size();
    const std::string line = Trim(data.substr(start, end - start));
    // CR LF is skipped as one line end. Taken as two, it would add an empty line and throw off the
    // line numbers in reports.
    start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    // The first colon divides the line, so "path: C:/x" has the key "path" and the value "C:/x".
    const std::size_t colon = line.find(':');
    const std::string name = colon == std::string::npos ? "" : Trim(line.substr(0, colon));
    if (name.empty()) {
      lower::Report(err, "efio_GetTaggedData", 6,
                    "Line %d of tag file %s is not a \"key: value\" line", lineNumber, tagFile);
      return nullptr;
    }
    // The loop does not stop at the match: the remaining lines are still checked, and a malformed
    // one anywhere makes the call fail. A repeated key does not replace the first value.
    if (!found && estr_Eqic(name.c_str(), key)) {
      value = Trim(line.substr(colon + 1));
      found = true;
    }
  }
  // found and not value decides, because "key:" with nothing after it is a key that is present
  // with an empty value.
  if (!found) return nullptr;
  char *copy = lower::HeapCopy(value.data(), value.size());
  if (!copy) lower::Report(err, "efio_GetTaggedData", 7, "Error allocating tag value");
  return copy;
} TAVIRON_GUARD(err, nullptr)

// ---- File system ------------------------------------------------------------------------

int32_t efio_FileExists(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_FileExists", 1, "Invalid file name");
    return 0;
  }
  struct stat info;
  if (::stat(path, &info) == 0) return 1;
  // A missing file or folder on the way is a plain "no". Other failures also answer 0 but leave a
  // report, so a caller who needs to tell "absent" from "unknown" has to look at err.
  if (errno != ENOENT && errno != ENOTDIR)
    lower::Report(err, "efio_FileExists", 2, "Unable to examine %s: %s", path, ErrnoText(errno));
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t efio_Access(const char *path, int32_t mode, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path || mode < 0 || mode > 7) {
    lower::Report(err, "efio_Access", 1, "Invalid arguments");
    return -1;
  }
  // The bits are 4 for reading, 2 for writing and 1 for executing, and 0 asks only whether the
  // path exists: 6 becomes R_OK | W_OK. access judges by the real user id, not the effective one.
  const int how = mode == 0 ? F_OK
                            : ((mode & 4) ? R_OK : 0) | ((mode & 2) ? W_OK : 0) |
                                  ((mode & 1) ? X_OK : 0);
  if (::access(path, how) != 0) {
    lower::Report(err, "efio_Access", 2, "Access %d to %s is not granted: %s", mode, path,
                  ErrnoText(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_IsDirectory(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_IsDirectory", 1, "Invalid file name");
    return 0;
  }
  struct stat info;
  // A path that does not exist leaves a report here, unlike in efio_FileExists.
  if (::stat(path, &info) != 0) {
    lower::Report(err, "efio_IsDirectory", 2, "Unable to examine %s: %s", path, ErrnoText(errno));
    return 0;
  }
  return S_ISDIR(info.st_mode) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t efio_MakeDir(const char *path, int32_t mode, Eerr_ErrorReport **err) try {
  // Returns 0 or an errno value, not -1. EEXIST comes back in two forms: without a report when a
  // directory already stands there, with one when something else does. efio_MaybeMakeDir depends
  // on this difference.
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_MakeDir", 1, "Invalid directory name");
    return EINVAL;
  }
  if (::mkdir(path, static_cast<mode_t>(mode) & 07777) == 0) return 0;
  // Saved because the stat below may change errno.
  const int error = errno;
  struct stat info;
  if (error == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return EEXIST;
  lower::Report(err, "efio_MakeDir", 2, "Unable to create directory %s: %s", path,
                ErrnoText(error));
  return error;
} TAVIRON_GUARD(err, EINVAL)

int32_t efio_MaybeMakeDir(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  struct stat info;
  // A null or empty path falls through to efio_MakeDir, which reports it.
  if (path && *path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  // A directory made by another process since the look above is there all the same: efio_MakeDir
  // answers EEXIST for it without a report.
  lower::CalleeReport inner;
  const int32_t made = efio_MakeDir(path, 0777, &inner);
  // EEXIST without a report means that the directory is there, which is success. With a report, a
  // file or the like holds the name.
  if (made != 0 && (made != EEXIST || inner)) {
    lower::ReportCallee(err, inner, "efio_MaybeMakeDir", 1, "efio_MakeDir");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_FileUnlink(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_FileUnlink", 1, "Invalid file name");
    return -1;
  }
  if (::unlink(path) != 0) {
    lower::Report(err, "efio_FileUnlink", 2, "Unable to delete %s: %s", path, ErrnoText(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_FileNameChange(const char *oldPath, const char *newPath, int32_t,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!oldPath || !*oldPath || !newPath || !*newPath) {
    lower::Report(err, "efio_FileNameChange", 1, "Invalid file name");
    return -1;
  }
  // rename replaces an existing newPath in one step but does not move a file to another file
  // system; that fails with a report.
  if (std::rename(oldPath, newPath) != 0) {
    lower::Report(err, "efio_FileNameChange", 2, "Unable to rename %s to %s: %s", oldPath, newPath,
                  ErrnoText(errno));
    return -1;
  }
  // A file put in place: what killed writers left beside it goes. The rename stands whatever
  // becomes of that (running out of memory included), so the call reports it done.
  try {
    lower::RemoveStaleTemporaries(newPath);
  } catch (...) {
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int64_t efio_FileSizeGet(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  int64_t size = -1;
  // The null outputs are skipped by efio_Stat, which also checks the path.
  if (efio_Stat(path, nullptr, nullptr, nullptr, &size, nullptr, err) != 0) {
    lower::Report(err, "efio_FileSizeGet", 1, "Error returned from efio_Stat");
    return -1;
  }
  return size;
} TAVIRON_GUARD(err, -1)

int32_t efio_Stat(const char *path, int32_t *mode, int32_t *userId, int32_t *groupId,
                  int64_t *size, int64_t *modificationTime, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_Stat", 1, "Invalid file name");
    return -1;
  }
  struct stat info;
  if (::stat(path, &info) != 0) {
    lower::Report(err, "efio_Stat", 2, "Unable to examine %s: %s", path, ErrnoText(errno));
    return -1;
  }
  // Each output may be null. They are written only after stat has succeeded, so on failure the
  // caller's variables keep their values. The mode holds the file-type bits as well as the
  // permissions.
  if (mode) *mode = static_cast<int32_t>(info.st_mode);
  if (userId) *userId = static_cast<int32_t>(info.st_uid);
  if (groupId) *groupId = static_cast<int32_t>(info.st_gid);
  if (size) *size = static_cast<int64_t>(info.st_size);
  if (modificationTime) *modificationTime = static_cast<int64_t>(info.st_mtime);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_Chmod(const char *path, int32_t mode, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_Chmod", 1, "Invalid file name");
    return -1;
  }
  if (::chmod(path, static_cast<mode_t>(mode) & 07777) != 0) {
    lower::Report(err, "efio_Chmod", 2, "Unable to change the mode of %s: %s", path,
                  ErrnoText(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efio_SetModTime(const char *path, int64_t accessTime, int64_t modificationTime,
                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "efio_SetModTime", 1, "Invalid file name");
    return -1;
  }
  // Zeroing the array sets the nanoseconds to 0, so both times are whole seconds. The first entry
  // is the access time, the second the modification time.
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modificationTime);
  if (::utimensat(AT_FDCWD, path, times, 0) != 0) {
    lower::Report(err, "efio_SetModTime", 2, "Unable to set the times of %s: %s", path,
                  ErrnoText(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

char *efio_CurrentDirName(char *buffer, int32_t size, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!buffer || size <= 0) {
    lower::Report(err, "efio_CurrentDirName", 1, "Invalid buffer");
    return nullptr;
  }
  if (!::getcwd(buffer, static_cast<std::size_t>(size))) {
    // getcwd leaves the buffer's contents undefined when it fails, for instance when the path does
    // not fit; an empty string is left in their place.
    buffer[0] = '\0';
    lower::Report(err, "efio_CurrentDirName", 2, "Unable to get the current directory: %s",
                  ErrnoText(errno));
    return nullptr;
  }
  return buffer;
} TAVIRON_GUARD(err, nullptr)

Efio_Listing *efio_NextFilename(const char *pattern, char **name, Efio_Listing *handle,
                                Eerr_ErrorReport **err) try {
  // The first call passes a null handle and each later one the handle returned before. Every null
  // return given here means that the handle has been freed, so the caller must not use it again.
  // *name is a new heap copy that belongs to the caller.
  lower::Clear(err);
  if (name) *name = nullptr;
  if (!pattern || !name) {
    // A null pattern with a handle is the way to stop early and leaves no report. Other bad
    // arguments free the handle too, so it does not leak.
    lower::HeapDelete(handle);
    if (!pattern && handle) return nullptr; // the caller ends the listing early
    lower::Report(err, "efio_NextFilename", 1, "Invalid pattern or name");
    return nullptr;
  }
  if (!handle) {
    const std::string text = pattern;
    const std::size_t slash = text.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : text.substr(0, slash);
    const std::string namePattern = slash == std::string::npos ? text : text.substr(slash + 1);
    lower::HeapPtr<Efio_Listing> made(lower::HeapNew<Efio_Listing>()); // freed if the listing throws
    if (!made) {
      lower::Report(err, "efio_NextFilename", 2, "Error allocating directory listing");
      return nullptr;
    }
    if (!ListDirectory(directory, namePattern, made->names)) {
      // Freeing the listing may change errno, so it is saved first. A directory that does not
      // exist counts as a listing without names and leaves no report.
      const int error = errno;
      made.reset();
      if (error != ENOENT && error != ENOTDIR)
        lower::Report(err, "efio_NextFilename", 3, "Unable to list directory %s: %s",
                      directory.c_str(), ErrnoText(error));
      return nullptr;
    }
    handle = made.release();
  }
  // Also reached on the first call when nothing matched: the new handle is freed at once and the
  // caller gets null without a report.
  if (handle->next >= handle->names.size()) {
    lower::HeapDelete(handle);
    return nullptr;
  }
  const std::string &next = handle->names[handle->next++];
  *name = lower::HeapCopy(next.data(), next.size());
  if (!*name) {
    lower::HeapDelete(handle);
    lower::Report(err, "efio_NextFilename", 4, "Error allocating file name");
    return nullptr;
  }
  return handle;
} TAVIRON_GUARD(err, nullptr)

namespace {
// Answers 1 only when path is a directory that holds a regular file named marker. A missing path,
// a path that is no directory and a missing marker all answer 0 without a report; reporter names
// the public function in the reports that are made.
int32_t DirectoryHolds(const char *path, const char *marker, Eerr_ErrorReport **err,
                       const char *reporter) {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, reporter, 1, "Invalid path");
    return 0;
  }
  struct stat info;
  if (::stat(path, &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      lower::Report(err, reporter, 2, "Unable to examine %s: %s", path, ErrnoText(errno));
    return 0;
  }
  if (!S_ISDIR(info.st_mode)) return 0;
  const std::string markerPath = JoinPath(path, marker);
  return ::stat(markerPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}
} // namespace

int32_t efio_FileIsArcCover(const char *path, Eerr_ErrorReport **err) try {
  return DirectoryHolds(path, EFIO_ARC_COVER_MARKER, err, "efio_FileIsArcCover");
} TAVIRON_GUARD(err, 0)

int32_t efio_FileIsVpfCoverage(const char *path, Eerr_ErrorReport **err) try {
  return DirectoryHolds(path, EFIO_VPF_COVERAGE_MARKER, err, "efio_FileIsVpfCoverage");
} TAVIRON_GUARD(err, 0)

// ---- Search lists -------------------------------------------------------------------------

void efio_FreeSL(Efio_SearchList *list) try {
  if (!list) return;
  // Frees exactly count entries, which lets it take a list that efio_CreateSLFromEnv could not
  // finish.
  for (int32_t i = 0; list->directories && i < list->count; ++i) emsc_HeapFree(list->directories[i]);
  emsc_HeapFree(list->directories);
  emsc_HeapFree(list);
} TAVIRON_GUARD_QUIET_VOID

Efio_SearchList *efio_CreateSLFromEnv(int32_t, const char *variable, const char *defaultList,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!variable || !*variable) {
    lower::Report(err, "efio_CreateSLFromEnv", 1, "Invalid variable name");
    return nullptr;
  }
  // The default list applies only when the variable is not set at all; one set to the empty text
  // is used as it is.
  const char *value = std::getenv(variable);
  std::string expanded;
  if (!lower::ExpandVariables(value ? value : defaultList, expanded, err,
                              "efio_CreateSLFromEnv")) {
    lower::Report(err, "efio_CreateSLFromEnv", 2, "Unable to expand the search list of %s",
                  variable);
    return nullptr;
  }
  const std::vector<std::string> entries = lower::SplitList(expanded, true);
  // The fields are not set here, and for a list without entries they are returned as they came, so
  // this relies on emsc_HeapMalloc handing out zeroed memory.
  auto *list = static_cast<Efio_SearchList *>(emsc_HeapMalloc(sizeof(Efio_SearchList)));
  bool ok = list != nullptr;
  if (ok && !entries.empty()) {
    list->directories = static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * entries.size()));
    ok = list->directories != nullptr;
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
      list->directories[i] = lower::HeapCopy(entries[i].data(), entries[i].size());
      ok = list->directories[i] != nullptr;
      // count follows each finished copy. If the third of five copies fails, count is 2 and
      // efio_FreeSL frees just those two.
      if (ok) list->count = static_cast<int32_t>(i + 1);
    }
  }
  if (!ok) {
    efio_FreeSL(list);
    lower::Report(err, "efio_CreateSLFromEnv", 3, "Error allocating search list");
    return nullptr;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

char *efio_Which(const Efio_SearchList *list, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || !name || !*name) {
    lower::Report(err, "efio_Which", 1, "Invalid search list or file name");
    return nullptr;
  }
  const std::string path = FindOnList(*list, name);
  // A file that is not found gives null without a report, whereas efio_SearchListOpen reports it.
  if (path.empty()) return nullptr;
  char *copy = lower::HeapCopy(path.data(), path.size());
  if (!copy) lower::Report(err, "efio_Which", 2, "Error allocating path");
  return copy;
} TAVIRON_GUARD(err, nullptr)

FILE *efio_SearchListOpen(const Efio_SearchList *list, const char *name, const char *mode,
                          int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || !name || !*name) {
    lower::Report(err, "efio_SearchListOpen", 1, "Invalid search list or file name");
    return nullptr;
  }
  const std::string path = FindOnList(*list, name);
  if (path.empty()) {
    lower::Report(err, "efio_SearchListOpen", 2, "File %s not found on the search list", name);
    return nullptr;
  }
  // The path has been seen to exist by now, so a mode such as "w" overwrites a file found on the
  // list but does not make a new one.
  FILE *file = efio_Open(path.c_str(), mode, err);
  if (!file)
    lower::Report(err, "efio_SearchListOpen", 3, "Error returned from efio_Open for %s",
                  path.c_str());
  return file;
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *efio_SearchListGenerateAndIdentifyFiles(const char *listText,
                                                         const char *pattern) try {
  if (!listText || !pattern) return nullptr;
  std::string expanded;
  lower::CalleeReport report;
  if (!lower::ExpandVariables(listText, expanded, &report,
                              "efio_SearchListGenerateAndIdentifyFiles")) {
    // There is no err parameter to pass a report to, so it is dropped and null is the only sign of
    // failure. Null is also the answer when no file matched.
    report.Drop();
    return nullptr;
  }
  // The list goes however the search ends (a name or a listing that runs out of memory included).
  lower::Owned<Estr_StringList, estr_StringListDelete> found;
  for (const std::string &directory : lower::SplitList(expanded, true)) {
    std::vector<std::string> names;
    // A directory that is missing or cannot be read is passed over, and the others on the list
    // still count.
    if (!ListDirectory(directory, pattern, names)) continue;
    for (const std::string &name : names) {
      const std::string path = JoinPath(directory, name);
      struct stat info;
      // Leaves out directories, including the "." and ".." that a pattern like "*" matches.
      if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      const int32_t before = estr_StringListCount(found.get());
      Estr_StringList *grown = estr_StringListAppend(found.get(), path.c_str(), &report);
      // The first append is given a null list and makes one, which found then owns; later appends
      // extend that same list.
      if (!found) found.reset(grown);
      // An append that failed shows either as a report or as an unchanged count. The whole list is
      // given up then, so a caller does not take a partial one for complete.
      if (report || estr_StringListCount(found.get()) == before) {
        report.Drop();
        return nullptr;
      }
    }
  }
  return found.release();
} TAVIRON_GUARD_QUIET(nullptr)

// ---- Temporary names ----------------------------------------------------------------------

char *efio_TempName(const char *directory, const char *prefix, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The name is marked, so RemoveStaleTemporaries can delete the file should this process die
  // before it does so itself.
  return MakeTempName(directory, prefix, err, "efio_TempName", true);
} TAVIRON_GUARD(err, nullptr)

char *efio_TempNameInTmpdir(const char *prefix) try {
  // These names are unmarked: files under them are not recognized by RemoveStaleTemporaries and
  // stay until somebody deletes them.
  return MakeTempName(nullptr, prefix, nullptr, "efio_TempNameInTmpdir", false);
} TAVIRON_GUARD_QUIET(nullptr)

const char *efio_DirectorySetTemporary(const char *directory) try {
  std::lock_guard<std::mutex> lock(tmpMutex);
  // Reads the directory in effect directly instead of through TemporaryDirectory, which would lock
  // tmpMutex a second time. The old text is returned so that the caller can set it back; null or
  // "" restores the default.
  const std::string before = tmpDirectory.empty() ? DefaultTemporaryDirectory() : tmpDirectory;
  tmpDirectory = directory ? directory : "";
  return tmpDirectoryTexts.insert(before).first->c_str();
} TAVIRON_GUARD_QUIET(nullptr)

// ---- File-name verification --------------------------------------------------------------

int32_t efio_FileNameVerify(const char *path, void *userData, Efio_LocateFunction callback,
                            int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null path installs the callback and user data that efio_FileNameCorrect uses when it is
  // given none. A null callback removes the installed one.
  if (!path) {
    std::lock_guard<std::mutex> lock(verifyMutex);
    installedUserData = userData;
    installedCallback = callback;
    return 0;
  }
  if (!*path || !PathExists(path)) return 0;
  // This is how a locate callback hands over its find: it calls this function with a candidate,
  // and efio_FileNameCorrect reads the path afterwards on the same thread. The last candidate that
  // exists wins.
  locatedPath = path;
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t efio_FileNameVerifyAddDefaultPath(const char *directory, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::lock_guard<std::mutex> lock(verifyMutex);
  // A null directory empties the list, while an empty text stands for the current directory.
  if (!directory) {
    defaultPaths.clear();
    return 0;
  }
  const std::string entry = *directory ? directory : ".";
  if (std::find(defaultPaths.begin(), defaultPaths.end(), entry) == defaultPaths.end())
    defaultPaths.push_back(entry);
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t efio_FileNameCorrect(char **name, void *userData, Efio_LocateFunction callback,
                             void *context, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null name begins a new run: earlier corrections are forgotten and context becomes the
  // default for the corrections that follow.
  if (!name) {
    std::lock_guard<std::mutex> lock(verifyMutex);
    runCorrections.clear();
    runContext = context;
    return 0;
  }
  // Nothing is changed for an empty name, for the text that marks a skipped file, or for a file
  // that is where its name says. The result is 1 only when *name has been replaced.
  if (!*name || !**name || std::strcmp(*name, EFIO_FILE_SKIPPED) == 0 || PathExists(*name))
    return 0;
  const std::string original = *name;
  // For "/old/maps/a.tif" the base is "a.tif", so with the default path "/new" the candidate is
  // "/new/a.tif". The subfolders of the stored name are not tried.
  const std::string base = BaseName(original);
  std::string found;
  std::vector<std::string> directories;
  {
    // The shared state is copied out and the lock released before the callback runs. The callback
    // may call efio_FileNameVerify or add a default path, and both can take this same mutex, which
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(verifyMutex);
    if (auto it = runCorrections.find(original); it != runCorrections.end()) found = it->second;
    directories = defaultPaths;
    // The installed user data is taken only together with the installed callback; a callback
    // passed by the caller keeps its own.
    if (!callback) {
      callback = installedCallback;
      userData = installedUserData;
    }
    if (!context) context = runContext;
  }
  // The stored name's last entry, looked up inside each folder; a name with no such entry ("x/..")
  // names no file of theirs.
  const bool plain = lower::PlainEntryName(base);
  // Runs only when no earlier correction of this same name was found. The first folder, in the
  // order they were added, that holds the file ends the search.
  for (std::size_t i = 0; found.empty() && plain && i < directories.size(); ++i)
    if (std::string candidate; lower::PathInside(directories[i], base, lower::Links::Follow, candidate) && PathExists(candidate))
      found = candidate;
  if (found.empty() && plain && callback) {
    // Cleared so that a path verified earlier on this thread is not mistaken for this callback's
    // answer.
    locatedPath.clear();
    lower::CalleeReport report;
    const int32_t answer = callback(userData, base.c_str(), context, &report);
    if (report) {
      lower::PassOn(err, report);
      lower::Report(err, "efio_FileNameCorrect", 1, "Error returned from the locate function for %s",
                    original.c_str());
      return 0;
    }
    // Both are needed: a callback that says yes without having verified an existing path through
    // efio_FileNameVerify changes nothing.
    if (answer && !locatedPath.empty()) found = locatedPath;
    locatedPath.clear();
  }
  if (found.empty()) return 0;
  // Freed should the correction not be kept for the run (memory that runs out there).
  lower::HeapPtr<char> copy(lower::HeapCopy(found.data(), found.size()));
  if (!copy) {
    lower::Report(err, "efio_FileNameCorrect", 2, "Error allocating file name");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(verifyMutex);
    // Recorded before the caller's name is touched. Should the map run out of memory, the
    // exception leaves *name as it was and the copy is freed.
    runCorrections[original] = found;
  }
  // The old name is freed here, so *name has to be memory that emsc_HeapFree accepts; the new one
  // then belongs to the caller in the same way.
  emsc_HeapFree(*name);
  *name = copy.release();
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t efio_FileNameParse(const char *name, Eerr_ErrorReport **err, int32_t parts, char *out,
                           int32_t size) try {
  lower::Clear(err);
  // A size of 0 promises a buffer of EFIO_PATH_BUFFER_SIZE bytes, so the caller's buffer really
  // has to be that large.
  if (size == 0) size = EFIO_PATH_BUFFER_SIZE;
  if (!out || size < 0) {
    lower::Report(err, "efio_FileNameParse", 1, "Invalid output buffer");
    return -1;
  }
  // Set before the remaining checks, so that after any later failure the buffer holds an empty
  // string.
  out[0] = '\0';
  constexpr int32_t kAllParts = EFIO_PART_DIRECTORY | EFIO_PART_STEM | EFIO_PART_EXTENSION;
  if (!name || !(parts & kAllParts)) {
    lower::Report(err, "efio_FileNameParse", 2, "Invalid file name or part code %d", parts);
    return -1;
  }
  const std::string text = name;
  const std::size_t slash = text.find_last_of("/\\");
  const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string base = text.substr(baseStart);
  // "." and ".." name folders, not a stem with an extension.
  const std::size_t dot = base == ".." ? std::string::npos : base.find_last_of('.');
  // "b.tar.gz" splits at the last dot into "b.tar" and ".gz". A name whose only dot comes first,
  // such as ".profile", is all stem and has no extension.
  const std::size_t stemLength = dot == std::string::npos || dot == 0 ? base.size() : dot;
  std::string result;
  // The directory keeps its separator and the extension its dot, so the three parts joined give
  // back the name: "/a/b.tif" is "/a/", "b" and ".tif". Parts are joined in this order whatever
  // combination is asked for.
  if (parts & EFIO_PART_DIRECTORY) result += text.substr(0, baseStart);
  if (parts & EFIO_PART_STEM) result += base.substr(0, stemLength);
  if (parts & EFIO_PART_EXTENSION) result += base.substr(stemLength);
  // Equal sizes do not fit either, because the null byte needs a place: a result of 8 bytes takes
  // a buffer of 9. A long result is refused, not cut.
  if (result.size() >= static_cast<std::size_t>(size)) {
    lower::Report(err, "efio_FileNameParse", 3, "The part of %.200s does not fit in %d bytes", name,
                  size);
    return -1;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
} TAVIRON_GUARD(err, -1)

// ---- Descriptor sets --------------------------------------------------------------------

Efio_FdSet *efio_NewFdSet(void) try {
  auto *set = static_cast<Efio_FdSet *>(emsc_HeapMalloc(sizeof(Efio_FdSet)));
  // A set has to be cleared before its first use, so a new one is returned empty.
  if (set) FD_ZERO(&set->set);
  return set;
} TAVIRON_GUARD_QUIET(nullptr)

void efio_FD_ZERO(Efio_FdSet *set) try {
  if (set) FD_ZERO(&set->set);
} TAVIRON_GUARD_QUIET_VOID

int32_t efio_FD_SET(int32_t fd, Efio_FdSet *set) try {
  // FD_SET does not check its argument: a descriptor of FD_SETSIZE or more would write outside the
  // set. With an FD_SETSIZE of 1024, 1023 is the last one accepted.
  if (!set || fd < 0 || fd >= FD_SETSIZE) return -1;
  FD_SET(fd, &set->set);
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t efio_FD_ISSET(int32_t fd, const Efio_FdSet *set) try {
  // A descriptor that cannot be in a set is answered as not in it.
  if (!set || fd < 0 || fd >= FD_SETSIZE) return 0;
  return FD_ISSET(fd, &set->set) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t efio_Select(int32_t count, Efio_FdSet *readSet, Efio_FdSet *writeSet,
                    Efio_FdSet *errorSet, struct timeval *timeout) try {
  // count is the highest descriptor plus one, so FD_SETSIZE itself is still allowed here although
  // it is no valid descriptor. errno is set so that the caller sees this failure just as one from
  // select.
  if (count < 0 || count > FD_SETSIZE) {
    errno = EINVAL;
    return -1;
  }
  // select overwrites the sets with the descriptors that are ready, so they have to be filled
  // again before the next call. A null set is not watched, and a null timeout waits without limit.
  return ::select(count, readSet ? &readSet->set : nullptr, writeSet ? &writeSet->set : nullptr,
                  errorSet ? &errorSet->set : nullptr, timeout);
} TAVIRON_GUARD_QUIET(-1)

// ---- Hooks -------------------------------------------------------------------------------

Efio_LogFunction efio_SetLogFunction(Efio_LogFunction function) try {
  // Storing the new function and fetching the old one is a single step, so two threads that swap
  // at once do not both get the same old one. The caller can keep the result to put it back; null
  // removes the hook.
  return logFunction.exchange(function);
} TAVIRON_GUARD_QUIET(nullptr)

Efio_QueryFunction efio_SetQueryFunction(Efio_QueryFunction function) try {
  return queryFunction.exchange(function);
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
