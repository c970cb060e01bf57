// A file put in place by a rename lasts a system crash only once the folder holding it is on the
// disk: every writer that replaces a file by a rename syncs its folder afterwards with this. It
// stands in the header alone, so that the platform stand-ins, which link nothing of the lower
// layer, take it too.
#ifndef TAVIRON_LOWER_FOLDER_SYNC_H
#define TAVIRON_LOWER_FOLDER_SYNC_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace taviron::lower {

// The folder holding path: the current folder for a name without "/".
inline std::string FolderOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder holding path (FolderOf): true, or false with errno set. A file system that
// cannot sync folders (EINVAL) keeps renames by itself.
inline bool SyncFolderOf(const std::string &path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

} // namespace taviron::lower

#endif
