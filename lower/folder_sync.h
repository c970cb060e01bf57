// A file put in place by a rename lasts a system crash only once the folder holding it is on the
// disk: every writer that replaces a file by a rename syncs its folder afterwards with this. It
// stands in the header alone, so that the platform stand-ins, which link nothing of the lower
// layer, take it too.
#ifndef TAVIRON_LOWER_FOLDER_SYNC_H
#define TAVIRON_LOWER_FOLDER_SYNC_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace taviron::lower {

// The folder holding path: the current folder for a name without "/".
inline std::string FolderOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The folder holding path, as FolderOf gives it, written into a buffer of the caller's without
// taking memory (what runs after a file is put in place must not fail for want of it): false, with
// errno ENAMETOOLONG, for a folder's name too long for the buffer, which no call could open either.
inline bool FolderOfInto(const std::string &path, char (&folder)[PATH_MAX]) noexcept {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    folder[0] = slash == 0 ? '/' : '.';
    folder[1] = '\0';
    return true;
  }
  if (slash >= sizeof folder) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(folder, path.data(), slash);
  folder[slash] = '\0';
  return true;
}

// Syncs the folder holding path (FolderOf), without taking memory: true, or false with errno set.
// A file system that cannot sync folders (EINVAL) keeps renames by itself.
inline bool SyncFolderOf(const std::string &path) noexcept {
  char folder[PATH_MAX];
  if (!FolderOfInto(path, folder)) return false;
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

// A file that replaces another by a rename takes the permission bits of the one it replaces
// (never its set-id bits), as a file written over in place keeps them: a file kept private stays
// private. fd is open on the new file. True when there is no regular file to replace or its bits
// were taken; false with errno set.
inline bool KeepModeOf(const std::string &replaced, int fd) {
  struct stat old;
  if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  return ::fchmod(fd, old.st_mode & 0777) == 0;
}

} // namespace taviron::lower

#endif
