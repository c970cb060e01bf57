// Tar archives on files and tapes: writing files and trees, reading headers, reading and seeking
// inside entries, extraction.
#include "etar.h"

#include "efio.h"
#include "emsc.h"
#include "emta.h"
#include "eosd.h"
#include "estr.h"
#include "etim.h"
#include "inside_folder.h"
#include "internal.h"
#include "keywords.h"
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace lower = taviron::lower;
using V = lower::Value;

constexpr int32_t kBlock = ETAR_BLOCK;
constexpr int32_t kRecord = ETAR_RECORD;
constexpr int32_t kNameField = 100;
constexpr int32_t kNameLimit = 99;
constexpr int32_t kOwnerField = 32;
constexpr int64_t kLargestSize = 077777777777LL;  // 11 octal digits: 8 GiB - 1
constexpr int64_t kLargestId = 0777777;           // 6 octal digits
constexpr int64_t kLargestTime = 077777777777LL;
constexpr int32_t kTapeStep = 0x40000000;          // the longest byte skip asked of a tape at once

// Header offsets.
constexpr int kMode = 100, kUser = 108, kGroup = 116, kSize = 124, kTime = 136, kChecksum = 148, kType = 156,
              kLink = 157, kMagic = 257, kUserName = 265, kGroupName = 297, kPrefix = 345;
constexpr int32_t kPrefixField = 155;
// Records before an entry that hold its whole name: a long name, and extended attributes that may
// name its path.
constexpr char kTypeLongName = 'L', kTypeExtended = 'x';
constexpr int64_t kLargestExtended = int64_t{1} << 20;

using Header = unsigned char[kBlock];

void Warn(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *format, const char *name) {
  Eerr_ErrorReport *warning = eerr_CreateErrorReport(reporter, code, EERR_WARNING, nullptr, format, name);
  if (err) {
    *err = lower::JoinChains(warning, *err);
  } else {
    eerr_PrintErrorReport(warning, 0, nullptr);
    eerr_DeleteErrorReportEx(&warning);
  }
}

// ---- Device steps ------------------------------------------------------------------------------

// Reads count bytes: the bytes read (fewer with a report).
int32_t ReadBytes(Etar_TarFile *archive, void *bytes, int32_t count, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  int32_t got;
  if (archive->device == ETAR_DEVICE_TAPE) {
    got = emta_TapeRead('R', archive->tapeId, bytes, count, &inner);
    if (got != count) {
      lower::ReportChained(err, inner, "ReadBytes", ETAR_ERR_TAPE_READ, "Error reading tape bytes");
      got = std::max(got, 0);
      archive->position += got;
      return got;
    }
  } else {
    got = efio_ReadSeq(archive->file, bytes, count, &inner);
    if (got != count) {
      lower::ReportChained(err, inner, "ReadBytes", ETAR_ERR_FILE_READ, "Error reading file bytes");
      got = std::max(got, 0);
      archive->position += got;
      return got;
    }
  }
  archive->position += got;
  return got;
}

// A written archive that lost bytes never takes the place of the file: its partial copy goes.
void DropTemporary(Etar_TarFile *archive) {
  if (!archive->temporary) return;
  std::remove(archive->temporary);
  emsc_HeapFree(archive->temporary);
  archive->temporary = nullptr;
}

// A new file at path, never one that stood there (nor what a link there names). Null with errno
// set (EEXIST when something holds the name) when it cannot be made.
FILE *CreateNew(const std::string &path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  FILE *file = fdopen(descriptor, "wb");
  if (!file) {
    const int error = errno;
    ::close(descriptor);
    std::remove(path.c_str());
    errno = error;
  }
  return file;
}

// The partial copy of a file written beside its place and renamed into it when whole (an archive,
// an extracted file): under a new temporary name "<name>.etar-part" marked with this process
// (efio_TempName) that nothing holds, so that what stands beside the file (a file of the user's,
// one the archive gave a moment before, a link out of the folder) is neither removed nor written
// through, and the copies of writers that were killed are known for what they are and removed by
// a later archive's close. Null with errno set when none can be made.
FILE *CreatePartial(const std::string &name, std::string &partial) {
  const std::string::size_type slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string stem = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".etar-part";
  constexpr int kTries = 1000;
  for (int tried = 0; tried < kTries; ++tried) {
    const lower::HeapPtr<char> made(efio_TempName(folder.c_str(), stem.c_str(), nullptr));
    if (!made) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    partial =
        slash == std::string::npos && std::strncmp(made.get(), "./", 2) == 0 ? made.get() + 2 : made.get();
    if (FILE *file = CreateNew(partial)) return file;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool WriteBytes(Etar_TarFile *archive, const void *bytes, int32_t count, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (archive->device == ETAR_DEVICE_TAPE) {
    if (emta_TapeWrite('W', archive->tapeId, bytes, count, &inner) != count) {
      lower::ReportChained(err, inner, "WriteBytes", ETAR_ERR_TAPE_WRITE, "Error writing tape bytes");
      return false;
    }
  } else if (efio_WriteSeq(archive->file, bytes, count, &inner) != count) {
    lower::ReportChained(err, inner, "WriteBytes", ETAR_ERR_FILE_WRITE, "Error writing file bytes");
    DropTemporary(archive);
    return false;
  }
  archive->position += count;
  archive->written += count;
  return true;
}

// Writes the rest of an entry whose file gave fewer bytes than its header announced: the `got`
// bytes read into piece, then zeros up to `left` bytes in all and to the end of the block, so that
// the entries after it stay where their headers are looked for. A failed write ends it (the
// entry's own failure is reported already).
void PadEntry(Etar_TarFile *archive, unsigned char *piece, int32_t got, int64_t left, int64_t pieceSize) {
  lower::CalleeReport ignored;
  const int64_t total = left + (kBlock - left % kBlock) % kBlock;
  std::memset(piece + got, 0, static_cast<std::size_t>(pieceSize - got));
  for (int64_t done = 0; done < total;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(total - done, pieceSize));
    if (!WriteBytes(archive, piece, count, &ignored)) return;
    if (done == 0) std::memset(piece, 0, static_cast<std::size_t>(got));
    done += count;
  }
}

// Forward on a tape by a byte count, in steps a command can carry.
bool TapeForward(Etar_TarFile *archive, int64_t count, Eerr_ErrorReport **err, int32_t code, const char *message) {
  while (count > 0) {
    const auto step = static_cast<int32_t>(std::min<int64_t>(count, kTapeStep));
    lower::CalleeReport inner;
    emta_TapeControl('B', archive->tapeId, step, &inner);
    if (inner) {
      lower::ReportChained(err, inner, "SeekBytes", code, "%s", message);
      return false;
    }
    archive->position += step;
    count -= step;
  }
  return true;
}

// The reading calls take an archive opened for reading only: one being written must not move (a
// rewind there would make the next entries overwrite those already written).
bool OpenForReading(const Etar_TarFile *archive, const char *reporter, Eerr_ErrorReport **err) {
  if (archive && archive->mode == ETAR_MODE_READ) return true;
  lower::Report(err, reporter, ETAR_ERR_ACCESS_MODE, "The archive is not open for reading");
  return false;
}

bool Rewind(Etar_TarFile *archive, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (archive->device == ETAR_DEVICE_TAPE) {
    emta_TapeControl('F', archive->tapeId, 0, &inner);
    if (inner) {
      lower::ReportChained(err, inner, "Rewind", ETAR_ERR_REWIND, "Tape rewind error");
      return false;
    }
  } else if (efio_Seek(archive->file, 0, 0, &inner) < 0) {
    lower::ReportChained(err, inner, "Rewind", ETAR_ERR_REWIND, "Tape rewind error");
    return false;
  }
  archive->position = 0;
  return true;
}

bool SeekBytes(Etar_TarFile *archive, int64_t offset, Eerr_ErrorReport **err) {
  if (offset == 0) return true;
  if (archive->device == ETAR_DEVICE_FILE) {
    lower::CalleeReport inner;
    const int64_t now = efio_Seek(archive->file, offset, 1, &inner);
    if (now < 0) {
      lower::ReportChained(err, inner, "SeekBytes", ETAR_ERR_FILE_SKIP, "Error skipping file bytes");
      return false;
    }
    archive->position = now;
    return true;
  }
  if (offset > 0) return TapeForward(archive, offset, err, ETAR_ERR_TAPE_SKIP, "Error skipping tape bytes");
  const int64_t target = archive->position + offset;
  lower::CalleeReport inner;
  if (!Rewind(archive, &inner)) {
    lower::ReportChained(err, inner, "SeekBytes", ETAR_ERR_TAPE_REWIND, "Rewind Error");
    return false;
  }
  if (target < 0) {
    lower::Report(err, "SeekBytes", ETAR_ERR_SEEK_PARAMETER, "Invalid seek parameter");
    return false;
  }
  return TapeForward(archive, target, err, ETAR_ERR_TAPE_SEEK, "Seek Error");
}

// ---- Headers -----------------------------------------------------------------------------------

// n characters from the header offset as a terminated string.
std::string CopyField(const Header header, int offset, int n) {
  const auto *start = reinterpret_cast<const char *>(header + offset);
  return std::string(start, strnlen(start, static_cast<std::size_t>(n)));
}

// An octal field: leading blanks, digits, then blanks or terminators to its end. False for
// anything else or a value above limit.
bool OctalField(const Header header, int offset, int n, int64_t limit, int64_t &value) {
  int i = 0;
  while (i < n && header[offset + i] == ' ') ++i;
  int64_t result = 0;
  for (; i < n && header[offset + i] >= '0' && header[offset + i] <= '7'; ++i) {
    result = result * 8 + (header[offset + i] - '0');
    if (result > limit) return false;
  }
  for (; i < n; ++i)
    if (header[offset + i] != ' ' && header[offset + i] != '\0') return false;
  value = result;
  return true;
}

bool ChecksumMatches(const Header header) {
  int64_t stored = 0;
  if (!OctalField(header, kChecksum, 8, 0777777777, stored)) return false;
  int64_t unsignedSum = 0, signedSum = 0;
  for (int i = 0; i < kBlock; ++i) {
    const bool inField = i >= kChecksum && i < kChecksum + 8;
    unsignedSum += inField ? ' ' : header[i];
    signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
  }
  return stored == unsignedSum || stored == signedSum; // some writers summed signed bytes
}

// The name an entry is stored under: the path without its leading "/" (an archive's names are
// relative, to be extracted below the folder of whoever extracts them).
std::string StoredName(const char *path) {
  const char *name = path;
  while (*name == '/') ++name;
  return name;
}

// Builds the header of path, stored as name, from its status: false with a report (the entry is
// refused).
bool CreateHeader(const char *path, const std::string &name, const struct stat &status, Header header,
                  Eerr_ErrorReport **err) {
  static constexpr char kMe[] = "CreateHeader";
  const bool regular = S_ISREG(status.st_mode), directory = S_ISDIR(status.st_mode), link = S_ISLNK(status.st_mode);
  if (!regular && !directory && !link) {
    lower::Report(err, kMe, ETAR_ERR_NOT_REGULAR, "Unable to process %s; not a regular file, directory or link", path);
    return false;
  }
  const std::size_t length = name.size();
  if (length > static_cast<std::size_t>(kNameLimit)) {
    lower::Report(err, kMe, ETAR_ERR_LONG_NAME, "Unable to process %s; the name is longer than %d characters", path,
                  kNameLimit);
    return false;
  }
  char target[kNameField + 1] = {};
  if (link) {
    const ssize_t got = readlink(path, target, sizeof target);
    if (got < 0) {
      lower::Report(err, kMe, ETAR_ERR_NOT_REGULAR, "Unable to process %s; its link cannot be read", path);
      return false;
    }
    if (got > kNameLimit) {
      lower::Report(err, kMe, ETAR_ERR_LONG_NAME, "Unable to process %s; the link is longer than %d characters", path,
                    kNameLimit);
      return false;
    }
  }
  const int64_t size = regular ? status.st_size : 0;
  if (size > kLargestSize || status.st_uid > kLargestId || status.st_gid > kLargestId || status.st_mtime < 0 ||
      status.st_mtime > kLargestTime) {
    lower::Report(err, kMe, ETAR_ERR_TOO_LARGE, "Unable to process %s; its size, owner or time does not fit a header",
                  path);
    return false;
  }
  lower::CalleeReport inner;
  char *user = eosd_UserName(static_cast<int32_t>(status.st_uid), 0, &inner);
  char *group = eosd_GroupName(static_cast<int32_t>(status.st_gid), 0, &inner);
  if (!user || !group) {
    emsc_HeapFree(user);
    emsc_HeapFree(group);
    lower::Report(err, kMe, ETAR_ERR_HEADER_MEMORY, "Memory allocation failure");
    return false;
  }
  std::memset(header, 0, kBlock);
  std::memcpy(header, name.data(), length);
  std::memcpy(header + kLink, target, std::strlen(target));
  char field[16];
  std::snprintf(field, sizeof field, "%-7lo", static_cast<unsigned long>(status.st_mode & 0xFFFF));
  std::memcpy(header + kMode, field, 8);
  std::snprintf(field, sizeof field, "%6lo ", static_cast<unsigned long>(status.st_uid));
  std::memcpy(header + kUser, field, 8);
  std::snprintf(field, sizeof field, "%6lo ", static_cast<unsigned long>(status.st_gid));
  std::memcpy(header + kGroup, field, 8);
  std::snprintf(field, sizeof field, "%11lo ", static_cast<unsigned long>(size));
  std::memcpy(header + kSize, field, 12);
  std::snprintf(field, sizeof field, "%11lo ", static_cast<unsigned long>(status.st_mtime));
  std::memcpy(header + kTime, field, 12);
  header[kType] = regular ? ETAR_TYPE_REGULAR : directory ? ETAR_TYPE_DIRECTORY : ETAR_TYPE_SYMLINK;
  std::memcpy(header + kMagic, "ustar  ", 8);
  std::strncpy(reinterpret_cast<char *>(header + kUserName), user, kOwnerField - 1);
  std::strncpy(reinterpret_cast<char *>(header + kGroupName), group, kOwnerField - 1);
  emsc_HeapFree(user);
  emsc_HeapFree(group);
  std::memset(header + kChecksum, ' ', 8);
  unsigned long sum = 0;
  for (int i = 0; i < kBlock; ++i) sum += header[i];
  std::snprintf(field, sizeof field, "%6lo", sum);
  std::memcpy(header + kChecksum, field, 7); // six digits and a terminator; the space stays
  return true;
}

// ---- Entries -----------------------------------------------------------------------------------

void FreeEntry(Etar_Entry *entry) {
  if (!entry) return;
  emsc_HeapFree(entry->name);
  emsc_HeapFree(entry->linkName);
  emsc_HeapFree(entry->userName);
  emsc_HeapFree(entry->groupName);
  emsc_HeapFree(entry->cachedData);
  emsc_HeapFree(entry);
}

bool Append(Etar_TarFile *archive, Etar_Entry *entry) {
  if (archive->entryCount == archive->capacity) {
    const int32_t room = archive->capacity ? archive->capacity * 2 : 16;
    auto *grown = static_cast<Etar_Entry **>(emsc_HeapMalloc(static_cast<std::size_t>(room) * sizeof(Etar_Entry *)));
    if (!grown) return false;
    if (archive->entryCount) std::memcpy(grown, archive->entries, static_cast<std::size_t>(archive->entryCount) * sizeof(Etar_Entry *));
    emsc_HeapFree(archive->entries);
    archive->entries = grown;
    archive->capacity = room;
  }
  archive->entries[archive->entryCount++] = entry;
  return true;
}

// Moves the archive to the entry's data (unless it is held in memory) and its read position to 0.
bool PositionAt(Etar_Entry *entry, Eerr_ErrorReport **err) {
  entry->readPosition = 0;
  if (entry->cachedData) return true;
  return SeekBytes(entry->archive, entry->dataOffset - entry->archive->position, err);
}

bool ReadHeaderField(const Header header, int offset, int n, int64_t limit, int64_t &value, Etar_TarFile *archive,
                     int64_t at, Eerr_ErrorReport **err) {
  if (OctalField(header, offset, n, limit, value)) return true;
  (void)archive;
  lower::Report(err, "etar_EntrySeekNext", ETAR_ERR_FIELD, "Invalid header field at offset %lld of the header at %lld",
                static_cast<long long>(offset), static_cast<long long>(at));
  return false;
}

// The entry's name: the name field, below the prefix field in archives of the POSIX layout
// (magic "ustar" and a terminator), which split a long path between the two.
std::string EntryName(const Header header) {
  std::string name = CopyField(header, 0, kNameField);
  if (std::memcmp(header + kMagic, "ustar", 6) != 0) return name; // the older layout has no prefix
  const std::string prefix = CopyField(header, kPrefix, kPrefixField);
  return prefix.empty() ? name : prefix + "/" + name;
}

// The path the extended attributes (records "length key=value\n") give the entry after them:
// false when they are damaged, else true with path empty when they give none.
bool ExtendedPath(const std::string &records, std::string &path) {
  path.clear();
  std::size_t at = 0;
  while (at < records.size()) {
    std::size_t digits = at, length = 0;
    while (digits < records.size() && records[digits] >= '0' && records[digits] <= '9' && length <= records.size())
      length = length * 10 + static_cast<std::size_t>(records[digits++] - '0');
    if (digits == at || digits >= records.size() || records[digits] != ' ' || length > records.size() - at ||
        length < digits + 2 - at || records[at + length - 1] != '\n')
      return false;
    const std::size_t key = digits + 1, equals = records.find('=', key);
    if (equals == std::string::npos || equals >= at + length) return false;
    if (records.compare(key, equals - key, "path") == 0) path = records.substr(equals + 1, at + length - 1 - (equals + 1));
    at += length;
  }
  return true;
}

// True when the entry's whole name is held by the record before it (a long name, or extended
// attributes naming another path), so that its own header holds only the name cut short.
bool NameHeldBefore(Etar_Entry *entry) {
  Etar_TarFile *archive = entry->archive;
  int32_t index = 0;
  while (index < archive->entryCount && archive->entries[index] != entry) ++index;
  if (index == 0 || index == archive->entryCount) return false;
  Etar_Entry *before = archive->entries[index - 1];
  if (before->type == kTypeLongName) return true;
  if (before->type != kTypeExtended) return false;
  if (before->size > kLargestExtended) return true; // unread: the name cannot be trusted
  std::string records(static_cast<std::size_t>(before->size), '\0');
  lower::CalleeReport inner;
  if (before->size > 0 && (!PositionAt(before, &inner) ||
                           etar_Read(before, records.data(), static_cast<int32_t>(before->size), &inner) != before->size))
    return true;
  std::string path;
  if (!ExtendedPath(records, path)) return true;
  return !path.empty() && path != entry->name;
}

// Reads and refuses names; the matching rule of the name searches.
bool NameMatches(const char *pattern, const char *name, bool anyCase) {
  if (!anyCase) return estr_WildCompareSensitive(pattern, name) || std::strcmp(pattern, name) == 0;
  std::string p = pattern, n = name;
  estr_UpperCase(p.data());
  estr_UpperCase(n.data());
  return estr_WildCompareSensitive(p.c_str(), n.c_str()) || p == n;
}

// ---- Extraction --------------------------------------------------------------------------------

// A name that stays below the current directory and meets no link on the way.
bool SafeName(const std::string &name) {
  if (name.empty() || name[0] == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      struct stat status {};
      const std::string prefix = name.substr(0, end);
      if (lstat(prefix.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return false;
    }
    start = end + 1;
  }
  return true;
}

// The pieces a file's bytes are copied in: one block on a tape, whose transfers keep the
// archive's own blocking; up to 64 KiB between files, so that a large file takes few calls.
struct CopyBuffer {
  static constexpr int32_t kLarge = 128 * kBlock;
  unsigned char small[kBlock] = {};
  std::unique_ptr<unsigned char[]> large;
  unsigned char *bytes = small;
  int32_t size = kBlock;
  CopyBuffer(const Etar_TarFile *archive, int64_t fileSize) {
    if (archive->device == ETAR_DEVICE_TAPE || fileSize <= kBlock) return;
    size = static_cast<int32_t>(std::min<int64_t>(fileSize, kLarge));
    large.reset(new unsigned char[static_cast<std::size_t>(size)]);
    bytes = large.get();
  }
};

bool ExtractFile(Etar_Entry *entry, const std::string &name, Eerr_ErrorReport **err) {
  static constexpr char kMe[] = "etar_EntryExtract";
  // Written beside its place and renamed over it when whole.
  std::string partial;
  lower::CalleeReport inner;
  FILE *out = CreatePartial(name, partial);
  if (!out) {
    lower::Report(err, kMe, ETAR_ERR_CREATE_ENTRY, "Error creating file %s: %s", name.c_str(), std::strerror(errno));
    return false;
  }
  // The partial copy is closed and removed on every way out but its rename into place (memory
  // that runs out for the copy's pieces included): no stray copy is left beside the file.
  struct Partial {
    FILE *file;
    const std::string &path;
    bool placed = false;
    ~Partial() {
      if (file) efio_Close(file, nullptr);
      if (!placed) std::remove(path.c_str());
    }
  } held{out, partial};
  auto fail = [] { return false; };
  if (!PositionAt(entry, &inner)) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_ENTRY_START, "Error seeking to beginning of entry");
    return fail();
  }
  CopyBuffer buffer(entry->archive, entry->size);
  unsigned char *piece = buffer.bytes;
  for (int64_t left = entry->size; left > 0;) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(left, buffer.size));
    if (etar_Read(entry, piece, want, &inner) != want) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_ENTRY_READ, "Error reading data from archive");
      return fail();
    }
    if (efio_WriteSeq(out, piece, want, &inner) != want) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_ENTRY_WRITE, "Error writing data");
      return fail();
    }
    left -= want;
  }
  held.file = nullptr;
  if (efio_Close(out, &inner) != 0 || std::rename(partial.c_str(), name.c_str()) != 0) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_ENTRY_WRITE, "Error writing data");
    return false;
  }
  held.placed = true;
  return true;
}

// Reads headers until the condition holds for the newest entry or the archive ends (marked
// scanned and rewound): the entry, or null (with a report on failure).
template <class Found>
Etar_Entry *ReadOn(Etar_TarFile *archive, Found found, int32_t readCode, int32_t rewindCode, const char *reporter,
                   Eerr_ErrorReport **err) {
  while (!archive->scanned) {
    lower::CalleeReport inner;
    Etar_Entry *entry = etar_EntrySeekNext(archive, &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, readCode, "Error reading entry");
      return nullptr;
    }
    if (!entry) break;
    if (found(entry)) return entry;
  }
  archive->scanned = 1;
  lower::CalleeReport inner;
  if (!Rewind(archive, &inner)) lower::ReportChained(err, inner, reporter, rewindCode, "Rewind error");
  return nullptr;
}

Etar_Entry *SeekName(Etar_TarFile *archive, const char *pattern, bool anyCase, Eerr_ErrorReport **err) {
  const char *me = "etar_EntrySeekName";
  if (!OpenForReading(archive, me, err)) return nullptr;
  if (!pattern) {
    lower::Report(err, me, ETAR_ERR_FIND_ENTRY, "Error seeking to entry \"%s\"", pattern ? pattern : "");
    return nullptr;
  }
  const int32_t seekCode = anyCase ? ETAR_ERR_NAME_CASE_SEEK : ETAR_ERR_NAME_SEEK;
  for (int32_t i = 0; i < archive->entryCount; ++i) {
    Etar_Entry *entry = archive->entries[i];
    if (!NameMatches(pattern, entry->name, anyCase)) continue;
    lower::CalleeReport inner;
    if (!PositionAt(entry, &inner)) {
      lower::ReportChained(err, inner, me, seekCode, "Seek error");
      return nullptr;
    }
    return entry;
  }
  return ReadOn(archive, [&](Etar_Entry *entry) { return NameMatches(pattern, entry->name, anyCase); },
                anyCase ? ETAR_ERR_NAME_CASE_READ : ETAR_ERR_NAME_READ,
                anyCase ? ETAR_ERR_NAME_CASE_REWIND : ETAR_ERR_NAME_REWIND, me, err);
}

constexpr lower::Keyword kOpenKeywords[] = {{ETAR_KEY_MODE, {V::Int}},
                                            {ETAR_KEY_FILE, {V::Pointer}},
                                            {ETAR_KEY_TAPE, {V::Pointer}},
                                            {ETAR_KEY_TAPE_ID, {V::Int}},
                                            {ETAR_KEY_VERBOSE, {V::Int}}};
constexpr lower::KeywordList kOpenList{{kOpenKeywords}, "Invalid keyword option"};

void FreeArchive(Etar_TarFile *archive) {
  for (int32_t i = 0; i < archive->entryCount; ++i) FreeEntry(archive->entries[i]);
  emsc_HeapFree(archive->entries);
  emsc_HeapFree(archive->name);
  emsc_HeapFree(archive->temporary);
  emsc_HeapFree(archive);
}

// Releases the device: the file (renamed into place when written) or the tape unless given.
void CloseDevice(Etar_TarFile *archive, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (archive->file) {
    const bool closed = efio_Close(archive->file, &inner) == 0;
    archive->file = nullptr;
    if (!closed && archive->mode == ETAR_MODE_WRITE) {
      DropTemporary(archive);
      lower::ReportChained(err, inner, "etar_Close", ETAR_ERR_CLOSE_END, "Error writing data");
    } else if (archive->temporary && std::rename(archive->temporary, archive->name) != 0) {
      DropTemporary(archive);
      lower::Report(err, "etar_Close", ETAR_ERR_CLOSE_END, "Error writing data");
    } else if (archive->temporary) {
      // In place: the partial copies that killed writers left beside it go. (Its name taken as a
      // string may find no memory: the archive is written, and what stays goes at a later close.)
      try {
        lower::RemoveStaleTemporaries(archive->name);
      } catch (const std::bad_alloc &) {
      }
    } else if (archive->mode == ETAR_MODE_WRITE && !archive->temporary) {
      // An earlier write lost bytes and dropped the copy: whatever followed, nothing takes the
      // place of the file.
      lower::Report(err, "etar_Close", ETAR_ERR_CLOSE_END,
                    "Error writing data: bytes of %s were lost, it is left as it was", archive->name);
    }
  } else if (archive->device == ETAR_DEVICE_TAPE && !archive->tapeGiven && archive->tapeId >= 0) {
    emta_TapeClose(archive->tapeId, &inner);
    // The records go to the tape behind the writes that hand them over, the last of them as the
    // tape closes: a write that failed there lost the end of the archive.
    if (inner && archive->mode == ETAR_MODE_WRITE)
      lower::ReportChained(err, inner, "etar_Close", ETAR_ERR_CLOSE_END, "Error writing data");
  }
}

enum class Archived { Whole, Refused, Failed };

// Archives the path (and the tree below a directory).
Archived ArchivePath(Etar_TarFile *archive, const char *path, Eerr_ErrorReport **err) {
  static constexpr char kMe[] = "etar_Archive";
  if (archive->verbose) lower::Write(lower::Stream::Err, lower::Format("Archiving %s\n", path));
  const std::string stored = StoredName(path);
  if (lower::HasParentPart(stored)) { // and so would every name below it
    lower::Report(err, kMe, ETAR_ERR_CLIMBING_NAME, "Unable to process %s; a name with \"..\" leaves its folder", path);
    return Archived::Refused;
  }
  struct stat status {};
  if (lstat(path, &status) != 0) {
    lower::Report(err, kMe, ETAR_ERR_EXAMINE, "Error examining file %s", path);
    return Archived::Failed;
  }
  // The archive being written (its file inside the tree) is never copied into itself, nor is the
  // file it takes the place of at etar_Close (an archive written again under its old name).
  const auto same = [&status](const struct stat &other) {
    return other.st_dev == status.st_dev && other.st_ino == status.st_ino;
  };
  struct stat own {}, replaced {};
  if (S_ISREG(status.st_mode) &&
      ((archive->file && fstat(fileno(archive->file), &own) == 0 && same(own)) ||
       (archive->temporary && archive->name && lstat(archive->name, &replaced) == 0 && same(replaced)))) {
    Warn(err, kMe, ETAR_ERR_EXAMINE, "Warning: Not archiving %s; it is the archive itself", path);
    return Archived::Whole;
  }
  Header header;
  lower::CalleeReport inner;
  if (!stored.empty() && !CreateHeader(path, stored, status, header, &inner)) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_HEADER, "Error creating tar header");
    return Archived::Refused; // left out; a tree goes on
  }
  // A file is opened before its header goes out: one that cannot be read leaves no header
  // without its bytes in the archive.
  FILE *in = nullptr;
  if (S_ISREG(status.st_mode) && !(in = lower::OpenRegularInput(path, "rb", &inner))) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_OPEN_INPUT, "Error opening file %s", path);
    return Archived::Failed;
  }
  const lower::Owned<FILE, efio_Close> input(in); // closed however the call ends
  // The pieces the bytes go in are had before the header: memory that runs out for them leaves
  // no header without its bytes.
  CopyBuffer buffer(archive, in ? status.st_size : 0);
  // (The root folder itself has no name to store; the tree below it has.)
  if (!stored.empty() && !WriteBytes(archive, header, kBlock, &inner)) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_WRITE_HEADER, "Error writing data");
    return Archived::Failed;
  }
  if (S_ISLNK(status.st_mode)) return Archived::Whole; // the link itself: no data, nothing below
  if (in) {
    unsigned char *piece = buffer.bytes;
    int64_t done = 0;
    bool ok = true;
    while (ok && done < status.st_size) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(status.st_size - done, buffer.size));
      const int32_t got = efio_ReadSeq(in, piece, want, &inner);
      if (got != want) {
        // Fewer bytes than its header announced (a file that shrank or says more than it holds):
        // the archive lost them, and never takes the place of the file.
        const bool straight = archive->device == ETAR_DEVICE_TAPE;
        DropTemporary(archive);
        lower::ReportChained(err, inner, kMe, ETAR_ERR_READ_INPUT, "Error reading data from file %s", path);
        ok = false;
        // An archive written straight to its tape keeps the entries after this one in place.
        if (straight) PadEntry(archive, piece, std::max(got, 0), status.st_size - done, buffer.size);
      } else if (!WriteBytes(archive, piece, want, &inner)) {
        lower::ReportChained(err, inner, kMe, ETAR_ERR_WRITE_DATA, "Error writing data");
        ok = false;
      }
      done += want;
    }
    if (!ok) return Archived::Failed;
    const auto fill = static_cast<int32_t>((kBlock - done % kBlock) % kBlock);
    static const unsigned char zeros[kBlock] = {};
    if (fill > 0 && !WriteBytes(archive, zeros, fill, &inner)) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_WRITE_FILL, "Error writing data");
      return Archived::Failed;
    }
    return Archived::Whole;
  }
  // A directory: its entries in name order. One that cannot be archived is left out and
  // reported; the rest of the tree goes on.
  const bool here = std::strcmp(path, ".") == 0;
  // A folder named with a trailing "/" ("dir/") takes no second one before its entries' names.
  const std::string folder = here ? std::string() : path[std::strlen(path) - 1] == '/' ? std::string(path) : std::string(path) + "/";
  const std::string pattern = folder + "*";
  // The listing is ended, and the name and the reports gathered are freed, however the walk ends
  // (memory that runs out in a name or a child included).
  struct Walk {
    Efio_Listing *listing = nullptr;
    char *name = nullptr;
    Eerr_ErrorReport *refusals = nullptr, *warnings = nullptr;
    ~Walk() {
      if (listing) efio_NextFilename(nullptr, &name, listing, nullptr);
      emsc_HeapFree(name);
      eerr_DeleteErrorReportEx(&refusals);
      eerr_DeleteErrorReportEx(&warnings);
    }
  } walk;
  for (;;) {
    walk.listing = efio_NextFilename(pattern.c_str(), &walk.name, walk.listing, &inner);
    if (!walk.listing) {
      if (inner) {
        lower::ReportChained(err, inner, kMe, ETAR_ERR_LIST_DIRECTORY, "Error finding next filename in directory");
        return Archived::Failed;
      }
      break;
    }
    const std::string child = folder + walk.name;
    const bool skip = std::strcmp(walk.name, ".") == 0 || std::strcmp(walk.name, "..") == 0 || child == path;
    emsc_HeapFree(walk.name);
    walk.name = nullptr;
    if (skip) continue;
    lower::CalleeReport childReport;
    const Archived done = ArchivePath(archive, child.c_str(), &childReport);
    if (done == Archived::Failed) {
      lower::ReportChained(err, childReport, kMe, ETAR_ERR_ARCHIVE_CHILD, "Error archiving %s", path);
      return Archived::Failed;
    }
    if (done == Archived::Refused)
      walk.refusals = lower::JoinChains(childReport.Release(), walk.refusals);
    else if (childReport)
      walk.warnings = lower::JoinChains(childReport.Release(), walk.warnings); // a whole child's warnings
  }
  if (walk.refusals) {
    Eerr_ErrorReport *refused =
        lower::JoinChains(std::exchange(walk.warnings, nullptr), std::exchange(walk.refusals, nullptr));
    lower::ReportChained(err, refused, kMe, ETAR_ERR_ARCHIVE_CHILD, "Error archiving %s", path);
    return Archived::Refused;
  }
  if (walk.warnings) {
    if (err) {
      *err = lower::JoinChains(std::exchange(walk.warnings, nullptr), *err);
    } else {
      eerr_PrintErrorReport(walk.warnings, 0, nullptr);
    }
  }
  return Archived::Whole;
}


// A directory extracted by etar_ExtractAll, whose permissions and time are set once the entries
// inside it are in place: a directory the archive keeps read-only still takes its files, and
// their arrival does not change its time.
struct LaterDirectory {
  std::string name;
  int32_t permissions;
  int64_t modificationTime;
};

bool SetTimeAndPermissions(const std::string &name, int32_t permissions, int64_t modificationTime,
                           Eerr_ErrorReport **err) {
  static constexpr char kMe[] = "etar_EntryExtract";
  lower::CalleeReport inner;
  if (efio_SetModTime(name.c_str(), etim_Time(), modificationTime, &inner) != 0) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_MOD_TIME, "Error changing access time");
    return false;
  }
  if (efio_Chmod(name.c_str(), permissions, &inner) != 0) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_PERMISSIONS, "Error changing file permissions");
    return false;
  }
  return true;
}

// Extracts the entry (see etar_EntryExtract); with `later`, a directory is left open to its
// owner and noted there for its own permissions and time.
void ExtractEntry(Etar_Entry *entry, Eerr_ErrorReport **err, std::vector<LaterDirectory> *later) {
  static constexpr char kMe[] = "etar_EntryExtract";
  if (!entry) return;
  if (entry->archive->verbose) lower::Write(lower::Stream::Err, lower::Format("Extracting %s\n", entry->name));
  const std::string name = entry->name;
  const bool regular = entry->type == '\0' || entry->type == ETAR_TYPE_REGULAR;
  const bool directory = entry->type == ETAR_TYPE_DIRECTORY;
  if (!regular && !directory) {
    Warn(err, kMe, ETAR_ERR_NOT_PROCESSED, "Warning: Not processing %s", name.c_str());
    return;
  }
  if (NameHeldBefore(entry)) {
    Warn(err, kMe, ETAR_ERR_NOT_PROCESSED, "Warning: Not processing %s; its whole name is in the record before it",
         name.c_str());
    return;
  }
  if (!SafeName(name)) {
    Warn(err, kMe, ETAR_ERR_UNSAFE_NAME, "Warning: Not processing %s; it would leave the directory or follow a link",
         name.c_str());
    return;
  }
  lower::CalleeReport inner;
  // The folders on the way that the archive holds no entry of (an archive of chosen files) are
  // made as they would be by hand; those it holds come before their entries and are there.
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    if (slash == 0 || name[slash - 1] == '/') continue;
    const std::string parent = name.substr(0, slash);
    struct stat status {};
    if (lstat(parent.c_str(), &status) == 0) continue;
    const int32_t made = efio_MakeDir(parent.c_str(), 0777, &inner);
    if (made != 0 && (made != EEXIST || inner)) { // EEXIST with a report: no directory there
      lower::ReportChained(err, inner, kMe, ETAR_ERR_MAKE_DIRECTORY, "Error creating directory");
      return;
    }
    inner.Drop();
  }
  if (directory) {
    // A file (or anything but a directory) at the name is in the way, and never takes the
    // directory's permissions and time.
    const int32_t made = efio_MakeDir(name.c_str(), 0777, &inner);
    if (made != 0 && (made != EEXIST || inner)) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_MAKE_DIRECTORY, "Error creating directory");
      return;
    }
    if (later) {
      if (efio_Chmod(name.c_str(), entry->permissions | 0700, &inner) != 0) {
        lower::ReportChained(err, inner, kMe, ETAR_ERR_PERMISSIONS, "Error changing file permissions");
        return;
      }
      later->push_back({name, entry->permissions, entry->modificationTime});
      return;
    }
  } else if (!ExtractFile(entry, name, err)) {
    return;
  }
  SetTimeAndPermissions(name, entry->permissions, entry->modificationTime, err);
}

// The folders a name lies in: its parts but "." and empty ones, less one.
std::size_t Depth(const std::string &name) {
  std::size_t parts = 0;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end > start && name.compare(start, end - start, ".") != 0) ++parts;
    start = end + 1;
  }
  return parts;
}

// Gives the directories noted by ExtractEntry their own time and permissions, the deepest first
// (a folder that came after one inside it, and that its owner cannot pass, is set last), and of
// equal depth the last made first; the first failure is reported (err may be null: reports
// dropped).
bool SetDirectories(const std::vector<LaterDirectory> &later, Eerr_ErrorReport **err) {
  std::vector<const LaterDirectory *> order;
  order.reserve(later.size());
  for (auto it = later.rbegin(); it != later.rend(); ++it) order.push_back(&*it);
  std::stable_sort(order.begin(), order.end(),
                   [](const LaterDirectory *a, const LaterDirectory *b) { return Depth(a->name) > Depth(b->name); });
  bool ok = true;
  for (const LaterDirectory *it : order) {
    if (!SafeName(it->name)) continue; // replaced by a link meanwhile: not followed
    lower::CalleeReport inner;
    if (!SetTimeAndPermissions(it->name, it->permissions, it->modificationTime, &inner) && ok) {
      ok = false;
      if (err) *err = inner.Release();
    }
  }
  return ok;
}

} // namespace

extern "C" {

Etar_TarFile *etar_Open(Eerr_ErrorReport **err, ...) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_Open";
  auto *archive = static_cast<Etar_TarFile *>(emsc_HeapMalloc(sizeof(Etar_TarFile)));
  if (!archive) {
    lower::Report(err, kMe, ETAR_ERR_MEMORY, "Memory allocation error");
    return nullptr;
  }
  archive->tapeId = -1;
  // The record goes again on every way out but its own return (memory that runs out included).
  struct Held {
    Etar_TarFile *archive;
    ~Held() {
      if (archive) FreeArchive(archive);
    }
  } held{archive};
  bool ok = true;
  va_list ap;
  va_start(ap, err);
  const bool ended = lower::ReadKeywords(kOpenList, ap, kMe, ETAR_ERR_KEYWORD, err, [&](int32_t code, const lower::KeywordValues &v) {
    switch (code) {
    case ETAR_KEY_MODE: archive->mode = v.Int(0); break;
    case ETAR_KEY_FILE:
    case ETAR_KEY_TAPE: {
      archive->device = code == ETAR_KEY_FILE ? ETAR_DEVICE_FILE : ETAR_DEVICE_TAPE;
      archive->tapeGiven = 0;
      emsc_HeapFree(archive->name);
      archive->name = v.Pointer<const char>(0) ? estr_Duplicate(v.Pointer<const char>(0)) : nullptr;
      if (v.Pointer<const char>(0) && !archive->name) {
        lower::Report(err, kMe, ETAR_ERR_MEMORY, "Memory allocation error");
        ok = false;
        return false;
      }
      break;
    }
    case ETAR_KEY_TAPE_ID:
      archive->device = ETAR_DEVICE_TAPE;
      archive->tapeId = v.Int(0);
      archive->tapeGiven = 1;
      break;
    default: archive->verbose = v.Int(0); break;
    }
    return true;
  });
  va_end(ap);
  auto fail = [] { return static_cast<Etar_TarFile *>(nullptr); };
  if (!ended || !ok) return fail();
  lower::CalleeReport inner;
  if (archive->device == ETAR_DEVICE_FILE) {
    if (!archive->name) {
      lower::Report(err, kMe, ETAR_ERR_NO_FILE_NAME, "No file name specified");
      return fail();
    }
    if (archive->mode == ETAR_MODE_READ) {
      archive->file = lower::OpenRegularInput(archive->name, "rb", &inner);
      if (!archive->file) {
        lower::ReportChained(err, inner, kMe, ETAR_ERR_OPEN_FILE, "Error opening tar file %s", archive->name);
        return fail();
      }
    } else if (archive->mode == ETAR_MODE_WRITE) {
      // Written beside its place and renamed over it when closed: an archive there stays whole
      // until then.
      std::string partial;
      archive->file = CreatePartial(archive->name, partial);
      if (!archive->file) {
        lower::Report(err, kMe, ETAR_ERR_CREATE_FILE, "Error creating tar file %s: %s", archive->name,
                      std::strerror(errno));
        return fail();
      }
      if (!(archive->temporary = estr_Duplicate(partial.c_str()))) {
        efio_Close(archive->file, nullptr);
        archive->file = nullptr;
        std::remove(partial.c_str());
        lower::Report(err, kMe, ETAR_ERR_CREATE_FILE, "Error creating tar file %s: %s", archive->name,
                      "out of memory");
        return fail();
      }
    } else {
      lower::Report(err, kMe, ETAR_ERR_ACCESS_MODE, "Unsupported access mode");
      return fail();
    }
  } else if (archive->device == ETAR_DEVICE_TAPE) {
    if (archive->mode != ETAR_MODE_READ && archive->mode != ETAR_MODE_WRITE) {
      lower::Report(err, kMe, ETAR_ERR_ACCESS_MODE, "Unsupported access mode");
      return fail();
    }
    if (!archive->tapeGiven) {
      if (!archive->name) {
        lower::Report(err, kMe, ETAR_ERR_NO_TAPE_NAME, "No tape device name set");
        return fail();
      }
      archive->tapeId = emta_TapeOpen(archive->name, &inner);
      if (archive->tapeId < 0) {
        lower::ReportChained(err, inner, kMe, ETAR_ERR_OPEN_TAPE, "Error opening tape device %s", archive->name);
        return fail();
      }
    }
    if (archive->mode == ETAR_MODE_WRITE) {
      emta_TapeControl('A', archive->tapeId, kRecord, &inner);
      if (inner) {
        lower::ReportChained(err, inner, kMe, ETAR_ERR_OPEN_TAPE, "Error opening tape device %s",
                             archive->name ? archive->name : "");
        CloseDevice(archive, nullptr);
        return fail();
      }
    }
  } else {
    lower::Report(err, kMe, ETAR_ERR_NO_DEVICE, "No tar device set");
    return fail();
  }
  if (archive->mode == ETAR_MODE_READ) {
    etar_EntrySeekNext(archive, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_FIRST_HEADER, "Error reading tar info");
      CloseDevice(archive, nullptr);
      return fail();
    }
  }
  held.archive = nullptr;
  return archive;
} TAVIRON_GUARD(err, nullptr)

void etar_Close(Etar_TarFile *archive, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!archive) return;
  if (archive->mode == ETAR_MODE_WRITE) {
    static const unsigned char zeros[kRecord] = {};
    lower::CalleeReport inner;
    if (!WriteBytes(archive, zeros, 2 * kBlock, &inner)) {
      lower::ReportChained(err, inner, "etar_Close", ETAR_ERR_CLOSE_END, "Error writing data");
    } else if (const auto fill = static_cast<int32_t>((kRecord - archive->written % kRecord) % kRecord);
               fill > 0 && !WriteBytes(archive, zeros, fill, &inner)) {
      lower::ReportChained(err, inner, "etar_Close", ETAR_ERR_CLOSE_PAD, "Error writing data");
    }
  }
  CloseDevice(archive, err && *err ? nullptr : err);
  FreeArchive(archive);
} TAVIRON_GUARD_VOID(err)

int32_t etar_CacheSizeSet(Etar_TarFile *archive, int32_t size) try {
  if (archive) archive->cacheSize = size;
  return size;
} TAVIRON_GUARD_QUIET(size)

int32_t etar_Archive(Etar_TarFile *archive, const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!archive || archive->mode != ETAR_MODE_WRITE) {
    lower::Report(err, "etar_Archive", ETAR_ERR_ACCESS_MODE, "The archive is not open for writing");
    return -1;
  }
  if (!path) {
    lower::Report(err, "etar_Archive", ETAR_ERR_EXAMINE, "Error examining file: no path given");
    return -1;
  }
  return ArchivePath(archive, path, err) == Archived::Whole ? 0 : -1;
} TAVIRON_GUARD(err, -1)

Etar_Entry *etar_EntrySeekNext(Etar_TarFile *archive, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_EntrySeekNext";
  if (!OpenForReading(archive, kMe, err)) return nullptr;
  if (archive->scanned) return nullptr;
  const Etar_Entry *last = archive->entryCount ? archive->entries[archive->entryCount - 1] : nullptr;
  const int64_t at = last ? last->dataOffset + kBlock * last->blockCount : 0;
  lower::CalleeReport inner;
  if (!SeekBytes(archive, at - archive->position, &inner)) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_NEXT_SEEK, "Seek error");
    return nullptr;
  }
  Header header;
  if (ReadBytes(archive, header, kBlock, &inner) != kBlock) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_NEXT_READ, "Read error");
    return nullptr;
  }
  // The end of the archive is a block of zeros; a header merely starting with one (a damaged
  // name) is no end, and its checksum is checked as any header's.
  if (std::all_of(header, header + kBlock, [](unsigned char c) { return c == 0; })) return nullptr;
  if (!ChecksumMatches(header)) {
    lower::Report(err, kMe, ETAR_ERR_CHECKSUM, "Checksum error in the header at %lld", static_cast<long long>(at));
    return nullptr;
  }
  int64_t mode = 0, user = 0, group = 0, size = 0, time = 0;
  if (!ReadHeaderField(header, kMode, 8, 07777777, mode, archive, at, err) ||
      !ReadHeaderField(header, kUser, 8, 07777777, user, archive, at, err) ||
      !ReadHeaderField(header, kGroup, 8, 07777777, group, archive, at, err) ||
      !ReadHeaderField(header, kSize, 12, kLargestSize, size, archive, at, err) ||
      !ReadHeaderField(header, kTime, 12, kLargestTime, time, archive, at, err))
    return nullptr;
  // The header's texts are taken before the entry is made: memory that runs out for them leaves
  // no entry behind.
  const std::string name = EntryName(header), link = CopyField(header, kLink, kNameField),
                    userName = CopyField(header, kUserName, kOwnerField),
                    groupName = CopyField(header, kGroupName, kOwnerField);
  auto *entry = static_cast<Etar_Entry *>(emsc_HeapMalloc(sizeof(Etar_Entry)));
  if (!entry) {
    lower::Report(err, kMe, ETAR_ERR_MEMORY, "Memory allocation error");
    return nullptr;
  }
  entry->archive = archive;
  entry->name = estr_Duplicate(name.c_str());
  entry->linkName = estr_Duplicate(link.c_str());
  entry->userName = estr_Duplicate(userName.c_str());
  entry->groupName = estr_Duplicate(groupName.c_str());
  entry->permissions = static_cast<int32_t>(mode & 0777);
  entry->userId = static_cast<int32_t>(user);
  entry->groupId = static_cast<int32_t>(group);
  entry->size = size;
  entry->modificationTime = time;
  entry->type = static_cast<char>(header[kType]);
  entry->dataOffset = at + kBlock;
  entry->blockCount = (size + kBlock - 1) / kBlock;
  if (!entry->name || !entry->linkName || !entry->userName || !entry->groupName) {
    FreeEntry(entry);
    lower::Report(err, kMe, ETAR_ERR_MEMORY, "Memory allocation error");
    return nullptr;
  }
  if (size > 0 && size <= archive->cacheSize) {
    entry->cachedData = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(size)));
    if (!entry->cachedData || ReadBytes(archive, entry->cachedData, static_cast<int32_t>(size), &inner) != size) {
      FreeEntry(entry);
      lower::ReportChained(err, inner, kMe, ETAR_ERR_ENTRY_DATA, "Error reading entry data");
      return nullptr;
    }
  }
  if (!Append(archive, entry)) {
    FreeEntry(entry);
    lower::Report(err, kMe, ETAR_ERR_MEMORY, "Memory allocation error");
    return nullptr;
  }
  return entry;
} TAVIRON_GUARD(err, nullptr)

Etar_Entry *etar_EntrySeekNum(Etar_TarFile *archive, int32_t index, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_EntrySeekNum";
  if (!OpenForReading(archive, kMe, err)) return nullptr;
  if (index < 0) {
    lower::Report(err, kMe, ETAR_ERR_SEEK_PARAMETER, "Invalid seek parameter: entry %d", index);
    return nullptr;
  }
  if (index < archive->entryCount) {
    Etar_Entry *entry = archive->entries[index];
    lower::CalleeReport inner;
    if (!PositionAt(entry, &inner)) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_NUM_SEEK, "Seek error");
      return nullptr;
    }
    return entry;
  }
  // The entry just read is the index's when the count before it was the index (the largest index
  // has no count after it).
  Etar_Entry *found = ReadOn(archive, [&](Etar_Entry *) { return archive->entryCount - 1 == index; },
                             ETAR_ERR_NUM_READ, ETAR_ERR_NUM_REWIND, kMe, err);
  if (found) found->readPosition = 0;
  return found;
} TAVIRON_GUARD(err, nullptr)

Etar_Entry *etar_EntrySeekName(Etar_TarFile *archive, const char *pattern, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SeekName(archive, pattern, false, err);
} TAVIRON_GUARD(err, nullptr)

Etar_Entry *etar_EntrySeekNameCaseInsensitive(Etar_TarFile *archive, const char *pattern, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SeekName(archive, pattern, true, err);
} TAVIRON_GUARD(err, nullptr)

void etar_Scan(Etar_TarFile *archive, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_Scan";
  if (!OpenForReading(archive, kMe, err) || archive->scanned) return;
  for (;;) {
    lower::CalleeReport inner;
    Etar_Entry *entry = etar_EntrySeekNext(archive, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_SCAN_READ, "Error reading entry");
      return;
    }
    if (!entry) break;
  }
  lower::CalleeReport inner;
  if (!Rewind(archive, &inner)) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_SCAN_REWIND, "Rewind error");
    return;
  }
  archive->scanned = 1;
} TAVIRON_GUARD_VOID(err)

int64_t etar_Seek(Etar_Entry *entry, int64_t offset, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_Seek";
  if (!entry) {
    lower::Report(err, kMe, ETAR_ERR_SEEK, "Seek error: no entry given");
    return 0;
  }
  // An empty entry takes any position from its start on, but never one past the archive's largest
  // offset.
  int64_t target = 0, at = 0;
  if (__builtin_add_overflow(entry->readPosition, offset, &target) || target < 0 ||
      static_cast<uint64_t>(target) > static_cast<uint64_t>(entry->size - 1) ||
      __builtin_add_overflow(entry->dataOffset, target, &at)) {
    lower::Report(err, kMe, ETAR_ERR_OUTSIDE, "Unable to seek to position outside file bounds");
    return 0;
  }
  entry->readPosition = target;
  if (!entry->cachedData) {
    lower::CalleeReport inner;
    if (!SeekBytes(entry->archive, at - entry->archive->position, &inner)) {
      lower::ReportChained(err, inner, kMe, ETAR_ERR_SEEK, "Seek error");
      return 0;
    }
  }
  return target;
} TAVIRON_GUARD(err, 0)

int32_t etar_Read(Etar_Entry *entry, void *buffer, int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (count == 0) return 0;
  if (!entry || !buffer || count < 0) {
    lower::Report(err, "etar_Read", ETAR_ERR_SHORT_READ, "Read 0 bytes, %d requested%s", count,
                  count < 0 ? ": an invalid count" : !entry ? ": no entry given" : ": no buffer given");
    return 0;
  }
  const int64_t left = std::max<int64_t>(entry->size - entry->readPosition, 0);
  const auto want = static_cast<int32_t>(std::min<int64_t>(count, left));
  int32_t got = 0;
  lower::CalleeReport inner;
  if (entry->cachedData) {
    std::memcpy(buffer, entry->cachedData + entry->readPosition, static_cast<std::size_t>(want));
    got = want;
  } else if (want > 0) {
    // The archive may stand elsewhere: another entry was read, or a listing or scan went on.
    if (SeekBytes(entry->archive, entry->dataOffset + entry->readPosition - entry->archive->position, &inner))
      got = ReadBytes(entry->archive, buffer, want, &inner);
  }
  if (got < count)
    lower::ReportChained(err, inner, "etar_Read", ETAR_ERR_SHORT_READ, "Read %d bytes, %d requested", got, count);
  entry->readPosition += got;
  return got;
} TAVIRON_GUARD(err, 0)

void etar_EntryExtract(Etar_Entry *entry, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  ExtractEntry(entry, err, nullptr);
} TAVIRON_GUARD_VOID(err)

void etar_Extract(Etar_TarFile *archive, const char *pattern, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_Extract";
  lower::CalleeReport inner;
  Etar_Entry *entry = etar_EntrySeekName(archive, pattern, &inner);
  if (!entry) {
    lower::ReportChained(err, inner, kMe, ETAR_ERR_FIND_ENTRY, "Error seeking to entry \"%s\"", pattern ? pattern : "");
    return;
  }
  etar_EntryExtract(entry, &inner);
  if (inner && inner->severity >= EERR_FATAL)
    lower::ReportChained(err, inner, kMe, ETAR_ERR_EXTRACT_ENTRY, "Error extracting entry");
  else
    lower::PassOn(err, inner); // a warning
} TAVIRON_GUARD_VOID(err)

void etar_ExtractAll(Etar_TarFile *archive, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "etar_ExtractAll";
  if (!OpenForReading(archive, kMe, err)) return;
  Eerr_ErrorReport *warnings = nullptr;
  std::vector<LaterDirectory> later;
  // By number, so that entries read before (a scan) are extracted too.
  for (int32_t index = 0;; ++index) {
    lower::CalleeReport inner;
    Etar_Entry *entry = etar_EntrySeekNum(archive, index, &inner);
    if (inner) {
      eerr_DeleteErrorReportEx(&warnings);
      SetDirectories(later, nullptr);
      lower::ReportChained(err, inner, kMe, ETAR_ERR_EXTRACT_NEXT, "Error seeking next entry");
      return;
    }
    if (!entry) break;
    ExtractEntry(entry, &inner, &later);
    if (inner && inner->severity >= EERR_FATAL) {
      eerr_DeleteErrorReportEx(&warnings);
      SetDirectories(later, nullptr);
      lower::ReportChained(err, inner, kMe, ETAR_ERR_EXTRACT_ALL, "Error extracting entry");
      return;
    }
    if (inner) warnings = lower::JoinChains(inner.Release(), warnings);
  }
  lower::CalleeReport inner;
  if (!SetDirectories(later, &inner)) {
    eerr_DeleteErrorReportEx(&warnings);
    lower::ReportChained(err, inner, kMe, ETAR_ERR_EXTRACT_ALL, "Error extracting entry");
    return;
  }
  if (err) {
    *err = warnings;
  } else if (warnings) {
    eerr_PrintErrorReport(warnings, 0, nullptr);
    eerr_DeleteErrorReportEx(&warnings);
  }
} TAVIRON_GUARD_VOID(err)

void etar_EntryPrint(const Etar_Entry *entry) try {
  if (!entry) return;
  efio_Printf("Name = %s\n", entry->name);
  efio_Printf("Permissions = %o\t", static_cast<unsigned>(entry->permissions));
  efio_Printf("User ID = %d\t", entry->userId);
  efio_Printf("Group ID = %d\n", entry->groupId);
  efio_Printf("Size = %lld\t\t", static_cast<long long>(entry->size));
  efio_Printf("Modification time = %s", etim_Ctime(entry->modificationTime));
  efio_Printf("Link name = %s\n", entry->linkName);
  efio_Printf("User name = %s\t", entry->userName);
  efio_Printf("Group name = %s\n", entry->groupName);
  efio_Printf("Offset = %lld\t\t", static_cast<long long>(entry->dataOffset));
  efio_Printf("Number of blocks = %lld\n", static_cast<long long>(entry->blockCount));
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
