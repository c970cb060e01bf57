// A reader of a file that a name leads to (a level of preferences, a source text, a tape, a tag
// file) takes a regular file only: the opening of a pipe would wait for a writer, for ever when
// none comes, and a folder or a device holds no such file. The descriptor and stream helpers
// stand in the header alone, so that the platform stand-ins, which link nothing of the lower
// layer, take them too.
#ifndef TAVIRON_LOWER_REGULAR_FILE_H
#define TAVIRON_LOWER_REGULAR_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

typedef struct Eerr_ErrorReport Eerr_ErrorReport;

namespace taviron::lower {

// Opens path with the access of `flags` (O_RDONLY or O_RDWR; close-on-exec) when it names a
// regular file, without waiting: the descriptor, or -1 with errno set. A name of anything else
// gives -1 with errno EINVAL and *other set (when given); *other is false for every other failure.
inline int OpenRegularFile(const char *path, int flags, bool *other = nullptr) {
  if (other) *other = false;
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (known && S_ISREG(status.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) return fd;
  const bool notRegular = known && !S_ISREG(status.st_mode);
  const int saved = notRegular ? EINVAL : errno;
  ::close(fd);
  if (other) *other = notRegular;
  errno = saved;
  return -1;
}

// OpenRegularFile for reading through a stream ("rb"): the stream, or null with errno set (and
// *other as OpenRegularFile sets it).
inline std::FILE *OpenRegularStream(const char *path, bool *other = nullptr) {
  const int fd = OpenRegularFile(path, O_RDONLY, other);
  if (fd < 0) return nullptr;
  std::FILE *stream = ::fdopen(fd, "rb");
  if (!stream) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

// efio_Open for a reader that takes a regular file only: a mode that reads ("r" or "r+", with or
// without "b"), the stream, and efio_Open's reports under its name (1 no name, 2 a mode that is
// invalid or would create or empty the file, 3 the open failed), a name of a pipe, a folder or a
// device failing at once with code 3 ("not a regular file"), never waited on or read. Defined
// with efio in the lower layer (the platform stand-ins, which take the helpers above, call it
// not).
std::FILE *OpenRegularInput(const char *path, const char *mode, Eerr_ErrorReport **err);

} // namespace taviron::lower

#endif
