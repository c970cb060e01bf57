// Tar archives: the layout written, reading and searching, extraction and what it refuses,
// damaged archives, archives on a simulated tape, and GNU tar and bsdtar as peers.
#include "etar.h"

#include "emta.h"
#include "etdv.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using taviron::testing::CapturedOutput;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::FolderTest;
using taviron::testing::ReadText;
using taviron::testing::Reported;
using taviron::testing::WriteText;

// Runs with the current directory changed, put back when it ends.
class InDirectory {
public:
  explicit InDirectory(const std::string &path) : back_(fs::current_path()) { fs::current_path(path); }
  ~InDirectory() { fs::current_path(back_); }

private:
  fs::path back_;
};

// A header as a writer of the format lays it out (for archives the library would not write).
std::string Header(const std::string &name, char type, std::size_t size, int mode = 0644) {
  std::string header(512, '\0');
  std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(header.data() + 100, 8, "%07o", mode);
  std::snprintf(header.data() + 108, 8, "%07o", 1000);
  std::snprintf(header.data() + 116, 8, "%07o", 1000);
  std::snprintf(header.data() + 124, 12, "%011zo", size);
  std::snprintf(header.data() + 136, 12, "%011o", 1600000000);
  header[156] = type;
  std::memcpy(header.data() + 257, "ustar  ", 8);
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  return header;
}

std::string Padded(std::string bytes) {
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

std::string Entry(const std::string &name, char type, const std::string &data, int mode = 0644) {
  return Padded(Header(name, type, data.size(), mode) + data);
}

// A header of the POSIX layout ("ustar", a terminator and "00"), its path split at the last "/"
// into the prefix field and the name field.
std::string PosixEntry(const std::string &path, char type, const std::string &data) {
  const std::size_t split = path.rfind('/');
  std::string header = Header(path.substr(split + 1), type, data.size());
  std::memcpy(header.data() + 257, "ustar\0" "00", 8);
  std::memcpy(header.data() + 345, path.data(), split);
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  return Padded(header + data);
}

// One extended-attribute record: "length key=value\n", the length counting itself.
std::string PaxRecord(const std::string &key, const std::string &value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

std::string Ended(std::string bytes) {
  bytes.append(1024, '\0');
  bytes.resize((bytes.size() + 10239) / 10240 * 10240, '\0');
  return bytes;
}

// What a tree holds: relative path -> kind, permissions, size, time and contents of a file.
struct Node {
  char kind;
  unsigned permissions;
  std::string data;
  long long time;
  bool operator==(const Node &) const = default;
};
using Tree = std::map<std::string, Node>;

Tree Read(const std::string &root, bool directoryTimes = false) {
  Tree tree;
  for (const auto &item : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    lstat(item.path().c_str(), &status);
    const bool directory = S_ISDIR(status.st_mode);
    tree[fs::relative(item.path(), root).string()] = {
        directory ? 'd' : 'f', static_cast<unsigned>(status.st_mode & 0777),
        directory ? std::string() : ReadText(item.path().string()),
        directory && !directoryTimes ? 0 : static_cast<long long>(status.st_mtime)};
  }
  return tree;
}

class Etar : public FolderTest {
protected:
  // A small tree: files, an empty file, a directory with a file, various modes and times.
  void MakeTree(const std::string &root) {
    fs::create_directories(root + "/sub");
    WriteText(root + "/a.txt", std::string(1000, 'a'));
    WriteText(root + "/empty", "");
    WriteText(root + "/sub/b.bin", std::string(513, 'b'));
    WriteText(root + "/run.sh", "#!/bin/sh\n");
    chmod((root + "/run.sh").c_str(), 0755);
    chmod((root + "/sub/b.bin").c_str(), 0600);
    chmod((root + "/sub").c_str(), 0750);
    long long when = 1500000000;
    for (const char *name : {"/a.txt", "/empty", "/sub/b.bin", "/run.sh", "/sub"}) {
      const timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, (root + name).c_str(), times, 0);
      when += 1000;
    }
  }

  // Archives the relative path from the folder into the archive file.
  // The names in the test's folder that begin with `stem` (partial copies of an archive).
  std::set<std::string> NamesStarting(const std::string &stem) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(stem, 0) == 0) names.insert(name);
    }
    return names;
  }

  void Archive(const std::string &archive, const std::string &folder, const std::string &path) {
    InDirectory here(folder);
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    EXPECT_EQ(etar_Archive(tar, path.c_str(), &err), 0) << Chain(err);
    etar_Close(tar, &err);
    EXPECT_FALSE(err) << Chain(err);
  }

  void ExtractAll(const std::string &archive, const std::string &folder, ErrorSlot &err) {
    fs::create_directories(folder);
    InDirectory here(folder);
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    etar_ExtractAll(tar, &err);
    ErrorSlot closing;
    etar_Close(tar, &closing);
  }
};

TEST_F(Etar, OneFileLayout) {
  WriteText(Path("f"), std::string(1000, 'x'));
  chmod(Path("f").c_str(), 0640);
  Archive(Path("one.tar"), dir_.str(), "f");
  const std::string bytes = ReadText(Path("one.tar"));
  ASSERT_EQ(bytes.size(), 10240u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("f\0", 2));
  EXPECT_EQ(bytes.substr(100, 8), std::string("100640 \0", 8));
  EXPECT_EQ(bytes.substr(124, 12), "       1750 ");
  EXPECT_EQ(bytes[156], '0');
  EXPECT_EQ(bytes.substr(257, 8), std::string("ustar  \0", 8));
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(bytes[i]);
  EXPECT_EQ(std::strtoul(bytes.substr(148, 6).c_str(), nullptr, 8), sum);
  EXPECT_EQ(bytes.substr(512, 1000), std::string(1000, 'x'));
  EXPECT_EQ(bytes.substr(1512), std::string(10240 - 1512, '\0'));
  EXPECT_TRUE(NamesStarting("one.tar.etar-part").empty());
}

TEST_F(Etar, EntriesThatDoNotFitAreLeftOutAndTheTreeGoesOn) {
  fs::create_directories(Path("t"));
  const std::string longName = std::string(120 - 2, 'n');
  WriteText(Path("t/" + longName), "long");
  WriteText(Path("t/short"), "short");
  symlink("short", Path("t/link").c_str());
  InDirectory here(dir_.str());
  ErrorSlot err;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, "tree.tar", ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  ASSERT_NE(tar, nullptr);
  EXPECT_EQ(etar_Archive(tar, ("t/" + longName).c_str(), &err), -1);
  EXPECT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_HEADER, "Error creating tar header"));
  ASSERT_NE(err->next, nullptr);
  EXPECT_EQ(err->next->code, ETAR_ERR_LONG_NAME);
  EXPECT_EQ(etar_Archive(tar, "t", &err), -1);
  EXPECT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_ARCHIVE_CHILD, "Error archiving t"));
  etar_Close(tar, &err);
  EXPECT_FALSE(err);
  tar = etar_Open(&err, ETAR_KEY_FILE, "tree.tar", 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  etar_Scan(tar, &err);
  std::vector<std::string> names;
  for (int32_t i = 0; i < tar->entryCount; ++i) names.push_back(tar->entries[i]->name);
  EXPECT_EQ(names, (std::vector<std::string>{"t", "t/link", "t/short"}));
  etar_Close(tar, &err);
}

// The names of an archive of absolute paths, of paths with "..", of links: what the list of a
// freshly opened archive gives, read with the listing loop that starts with the entry the open
// read.
// A tree that holds the archive being written: the archive is left out with a warning (as the
// peers do) and the rest goes in.
TEST_F(Etar, TheArchiveIsNeverArchivedIntoItself) {
  fs::create_directories(Path("t/sub"));
  WriteText(Path("t/sub/f"), "data");
  InDirectory here(Path("t"));
  // Written twice: the second time the tree also holds the archive the first one left, which the
  // new one takes the place of.
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "written again" : "written");
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, "sub/self.tar", ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
    ASSERT_NE(tar, nullptr);
    EXPECT_EQ(etar_Archive(tar, ".", &err), 0) << Chain(err);
    ASSERT_TRUE(err);
    for (const Eerr_ErrorReport *report = err.get(); report; report = report->next) {
      EXPECT_EQ(report->severity, EERR_WARNING) << Chain(err);
      EXPECT_EQ(report->code, ETAR_ERR_EXAMINE) << Chain(err);
    }
    const std::string chain = Chain(err);
    const std::size_t partial = chain.find("Not archiving sub/self.tar.etar-part");
    EXPECT_NE(partial, std::string::npos) << chain;
    EXPECT_NE(chain.find("; it is the archive itself", partial), std::string::npos) << chain;
    EXPECT_EQ(Chain(err).find("Not archiving sub/self.tar;") != std::string::npos, again) << Chain(err);
    etar_Close(tar, &err);
    EXPECT_FALSE(err) << Chain(err);
    tar = etar_Open(&err, ETAR_KEY_FILE, "sub/self.tar", 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    etar_Scan(tar, &err);
    std::vector<std::string> names;
    for (int32_t i = 0; i < tar->entryCount; ++i) names.push_back(tar->entries[i]->name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "sub", "sub/f"}));
    etar_Close(tar, &err);
  }
}

TEST_F(Etar, NamesAreRelativeNeverClimbAndLinksStayLinks) {
  fs::create_directories(Path("w/t/sub"));
  WriteText(Path("w/t/short"), "short");
  WriteText(Path("w/t/sub/f"), "f");
  symlink("short", Path("w/t/link").c_str());
  symlink("sub", Path("w/t/dirlink").c_str());
  symlink("/nowhere/at/all", Path("w/t/dangling").c_str());
  symlink(std::string(100, 'x').c_str(), Path("w/t/toolong").c_str());
  const std::string absolute = Path("w/t/short"); // the test's folder is absolute
  ASSERT_EQ(absolute[0], '/');
  InDirectory here(Path("w"));
  ErrorSlot err;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, "names.tar", ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  ASSERT_NE(tar, nullptr);
  // Refused whole, named, nothing stored.
  for (const std::string climbing : {"../w/t/short", "t/../t/short", "t/sub/..", "/..", "..", "../nowhere"}) {
    SCOPED_TRACE(climbing);
    EXPECT_EQ(etar_Archive(tar, climbing.c_str(), &err), -1);
    ASSERT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_CLIMBING_NAME));
    EXPECT_NE(std::string(err->message).find(climbing), std::string::npos) << err->message;
  }
  EXPECT_EQ(etar_Archive(tar, absolute.c_str(), &err), 0) << Chain(err);
  EXPECT_EQ(etar_Archive(tar, ("//" + absolute).c_str(), &err), 0) << Chain(err);
  // The tree's links are stored as links; only the one whose target does not fit is left out.
  EXPECT_EQ(etar_Archive(tar, "t", &err), -1);
  EXPECT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_ARCHIVE_CHILD, "Error archiving t"));
  EXPECT_NE(Chain(err).find("t/toolong"), std::string::npos) << Chain(err);
  fs::remove(Path("w/t/toolong"));
  EXPECT_EQ(etar_Archive(tar, "t/link", &err), 0) << Chain(err);
  etar_Close(tar, &err);
  EXPECT_FALSE(err) << Chain(err);

  tar = etar_Open(&err, ETAR_KEY_FILE, "names.tar", 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  std::vector<std::string> listed;
  Etar_Entry *entry = tar->entryCount > 0 ? tar->entries[0] : nullptr;
  for (; entry; entry = etar_EntrySeekNext(tar, &err))
    listed.push_back(std::string(entry->name) + (entry->type == ETAR_TYPE_SYMLINK ? " -> " + std::string(entry->linkName) : ""));
  EXPECT_FALSE(err) << Chain(err);
  const std::string stored = absolute.substr(1);
  EXPECT_EQ(listed, (std::vector<std::string>{stored, stored, "t", "t/dangling -> /nowhere/at/all", "t/dirlink -> sub",
                                              "t/link -> short", "t/short", "t/sub", "t/sub/f", "t/link -> short"}));
  for (int32_t i = 0; i < tar->entryCount; ++i)
    if (tar->entries[i]->type == ETAR_TYPE_SYMLINK) {
      EXPECT_EQ(tar->entries[i]->size, 0);
    }
  etar_Close(tar, &err);

  // A peer extracts it all below its folder, links as links, without a word.
  if (std::system("command -v tar >/dev/null 2>&1") == 0) {
    fs::create_directories(Path("peer"));
    FILE *pipe = popen(("cd " + Path("peer") + " && tar xpf " + Path("w/names.tar") + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char said[4096];
    const std::size_t got = fread(said, 1, sizeof said, pipe);
    EXPECT_EQ(pclose(pipe), 0) << std::string(said, got);
    EXPECT_EQ(std::string(said, got), ""); // no leading "/" to remove, nothing that climbs
    EXPECT_EQ(fs::read_symlink(Path("peer/t/link")), "short");
    EXPECT_EQ(fs::read_symlink(Path("peer/t/dirlink")), "sub");
    EXPECT_EQ(fs::read_symlink(Path("peer/t/dangling")), "/nowhere/at/all");
    EXPECT_EQ(ReadText(Path("peer/" + stored)), "short");
  }
}

TEST_F(Etar, ReadSearchAndSeek) {
  MakeTree(Path("src/tree"));
  Archive(Path("tree.tar"), Path("src"), "tree");
  ErrorSlot err;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("tree.tar").c_str(), 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  EXPECT_EQ(tar->entryCount, 1);
  EXPECT_STREQ(tar->entries[0]->name, "tree");
  EXPECT_EQ(tar->entries[0]->type, '5');

  Etar_Entry *entry = etar_EntrySeekName(tar, "*/B.BIN", &err);
  EXPECT_EQ(entry, nullptr); // case matters here
  EXPECT_FALSE(err);
  EXPECT_EQ(tar->scanned, 1);
  EXPECT_EQ(tar->position, 0);
  entry = etar_EntrySeekNameCaseInsensitive(tar, "*/B.BIN", &err);
  ASSERT_NE(entry, nullptr) << Chain(err);
  EXPECT_STREQ(entry->name, "tree/sub/b.bin");
  EXPECT_EQ(entry->size, 513);
  EXPECT_EQ(entry->permissions, 0600);
  EXPECT_EQ(entry->blockCount, 2);
  char buffer[600];
  EXPECT_EQ(etar_Seek(entry, 500, &err), 500);
  EXPECT_EQ(etar_Read(entry, buffer, 100, &err), 13); // cut to what is left
  EXPECT_EQ(std::string(buffer, 13), std::string(13, 'b'));

  entry = etar_EntrySeekNum(tar, 1, &err);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, "tree/a.txt");
  EXPECT_EQ(etar_Read(entry, buffer, 4, &err), 4);
  EXPECT_EQ(etar_EntrySeekNum(tar, 99, &err), nullptr);
  EXPECT_FALSE(err);
  // The largest entry number is looked for as any other past the end: every header read, none
  // found.
  Etar_TarFile *fresh = etar_Open(&err, ETAR_KEY_FILE, Path("tree.tar").c_str(), 0);
  ASSERT_NE(fresh, nullptr) << Chain(err);
  EXPECT_EQ(etar_EntrySeekNum(fresh, INT32_MAX, &err), nullptr);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(fresh->scanned, 1);
  EXPECT_EQ(fresh->entryCount, tar->entryCount);
  etar_Close(fresh, &err);

  // An entry of 4 bytes: no position 5; one of 0 bytes refuses only positions before it.
  WriteText(Path("four"), "abcd");
  Archive(Path("four.tar"), dir_.str(), "four");
  Etar_TarFile *four = etar_Open(&err, ETAR_KEY_FILE, Path("four.tar").c_str(), 0);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(etar_Seek(four->entries[0], 5, &err), 0);
  EXPECT_TRUE(Reported(err, "etar_Seek", ETAR_ERR_OUTSIDE, "Unable to seek to position outside file bounds"));
  EXPECT_EQ(etar_Seek(four->entries[0], -1, &err), 0);
  EXPECT_TRUE(Reported(err, "etar_Seek", ETAR_ERR_OUTSIDE));

  // Calls with arguments that name nothing to read fail with the report of the call's failure.
  struct BadCall {
    const char *what;
    std::function<int64_t(Eerr_ErrorReport **)> call; // 0 or null: nothing done
    const char *reporter;
    int32_t code;
  };
  Etar_Entry *first = four->entries[0];
  Etar_Entry *empty = etar_EntrySeekName(tar, "tree/empty", &err);
  ASSERT_NE(empty, nullptr) << Chain(err);
  const BadCall bad[] = {
      {"negative entry number", [&](Eerr_ErrorReport **e) { return etar_EntrySeekNum(four, -1, e) != nullptr; },
       "etar_EntrySeekNum", ETAR_ERR_SEEK_PARAMETER},
      {"negative count", [&](Eerr_ErrorReport **e) { return etar_Read(first, buffer, -1, e); }, "etar_Read",
       ETAR_ERR_SHORT_READ},
      {"no buffer", [&](Eerr_ErrorReport **e) { return etar_Read(first, nullptr, 4, e); }, "etar_Read",
       ETAR_ERR_SHORT_READ},
      {"no entry to read", [&](Eerr_ErrorReport **e) { return etar_Read(nullptr, buffer, 4, e); }, "etar_Read",
       ETAR_ERR_SHORT_READ},
      {"no entry to seek in", [&](Eerr_ErrorReport **e) { return etar_Seek(nullptr, 1, e); }, "etar_Seek",
       ETAR_ERR_SEEK},
      {"an offset past the largest position",
       [&](Eerr_ErrorReport **e) {
         etar_Seek(first, 2, e);
         return etar_Seek(first, INT64_MAX, e);
       },
       "etar_Seek", ETAR_ERR_OUTSIDE},
      {"an empty entry's position past the archive's largest offset",
       [&](Eerr_ErrorReport **e) { return etar_Seek(empty, INT64_MAX - 1, e); }, "etar_Seek",
       ETAR_ERR_OUTSIDE},
  };
  for (const BadCall &c : bad) {
    EXPECT_EQ(c.call(&err), 0) << c.what;
    EXPECT_TRUE(Reported(err, c.reporter, c.code)) << c.what << ": " << Chain(err);
  }
  EXPECT_EQ(etar_Read(first, buffer, 0, &err), 0); // nothing asked, nothing to report
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(etar_Seek(empty, 5, &err), 5); // an empty entry refuses only positions before it
  EXPECT_FALSE(err) << Chain(err);
  etar_Close(four, &err);

  // Small entries held in memory.
  etar_Close(tar, &err);
  tar = etar_Open(&err, ETAR_KEY_FILE, Path("tree.tar").c_str(), 0);
  EXPECT_EQ(etar_CacheSizeSet(tar, 600), 600);
  etar_Scan(tar, &err);
  EXPECT_FALSE(err) << Chain(err);
  int cached = 0;
  for (int32_t i = 0; i < tar->entryCount; ++i) cached += tar->entries[i]->cachedData != nullptr;
  EXPECT_EQ(cached, 2); // b.bin and run.sh; a.txt is larger, empty has nothing
  entry = etar_EntrySeekName(tar, "tree/run.sh", &err);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(etar_Read(entry, buffer, 100, &err), 10);
  EXPECT_EQ(std::string(buffer, 10), "#!/bin/sh\n");
  CapturedOutput out;
  etar_EntryPrint(entry);
  EXPECT_NE(out.Out().find("Name = tree/run.sh\nPermissions = 755\t"), std::string::npos) << out.Out();
  etar_Close(tar, &err);
}

// An entry reads from its own data wherever the archive stands: after a listing ran to the end,
// after another entry was found, after a scan, and with reads of two entries taking turns.
TEST_F(Etar, AnEntryReadsItsOwnBytesWhereverTheArchiveStands) {
  WriteText(Path("two.tar"), Ended(Entry("a", '0', "first entry.") + Entry("b", '0', "second entry")));
  const struct {
    const char *what;
    void (*move)(Etar_TarFile *);
  } cases[] = {{"listed to the end",
                [](Etar_TarFile *tar) {
                  while (etar_EntrySeekNext(tar, nullptr)) {
                  }
                }},
               {"another entry found", [](Etar_TarFile *tar) { etar_EntrySeekNum(tar, 1, nullptr); }},
               {"scanned", [](Etar_TarFile *tar) { etar_Scan(tar, nullptr); }}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("two.tar").c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    Etar_Entry *first = tar->entries[0];
    c.move(tar);
    char buffer[32] = {};
    EXPECT_EQ(etar_Read(first, buffer, 5, &err), 5);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(std::string(buffer, 5), "first");
    etar_Close(tar, &err);
  }
  ErrorSlot err;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("two.tar").c_str(), 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  Etar_Entry *a = etar_EntrySeekNum(tar, 0, &err), *b = etar_EntrySeekNum(tar, 1, &err);
  ASSERT_TRUE(a && b) << Chain(err);
  std::string readA, readB;
  char piece[6];
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(etar_Read(a, piece, 6, &err), 6);
    readA.append(piece, 6);
    EXPECT_EQ(etar_Read(b, piece, 6, &err), 6);
    readB.append(piece, 6);
  }
  EXPECT_EQ(readA, "first entry.");
  EXPECT_EQ(readB, "second entry");
  EXPECT_EQ(etar_Seek(a, -6, &err), 6); // back in a while the archive stands after b
  EXPECT_EQ(etar_Read(a, piece, 5, &err), 5);
  EXPECT_EQ(std::string(piece, 5), "entry");
  etar_Close(tar, &err);
  EXPECT_FALSE(err) << Chain(err);
}

// Names longer than the name field: a path split into the prefix field is read whole and
// extracted in its place; an entry whose whole name stands in the record before it (a long-name
// record, extended attributes with a path) is never written under the name cut short.
TEST_F(Etar, LongNamesAreReadWholeOrNotExtracted) {
  const std::string folder = std::string(60, 'd');
  const std::string longName = folder + "/" + std::string(70, 'f');
  const std::string cut = longName.substr(0, 100);
  const std::string dir = Entry(folder, '5', "");
  const std::string shortName = folder + "/short";
  const struct {
    const char *what;
    std::string archive;
    std::string name;      // the name of the entry holding the data
    std::string extracted; // where its data lands; empty: nowhere
    int32_t warnings;      // entries not extracted (the records before an entry among them)
  } cases[] = {
      {"prefix field", dir + PosixEntry(longName, '0', "data"), longName, longName, 0},
      {"long-name record", dir + Entry("././@LongLink", 'L', longName + '\0') + Entry(cut, '0', "data"), cut, "", 2},
      {"path attribute", dir + Entry("PaxHeader/f", 'x', PaxRecord("path", longName)) + Entry(cut, '0', "data"), cut,
       "", 2},
      {"other attributes", dir + Entry("PaxHeader/s", 'x', PaxRecord("mtime", "1600000000")) + Entry(shortName, '0', "data"),
       shortName, shortName, 1},
      {"path attribute of its own name",
       dir + Entry("PaxHeader/s", 'x', PaxRecord("path", shortName)) + Entry(shortName, '0', "data"), shortName,
       shortName, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.what);
    WriteText(Path("long.tar"), Ended(c.archive));
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("long.tar").c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    etar_Scan(tar, &err);
    ASSERT_GE(tar->entryCount, 2);
    EXPECT_EQ(tar->entries[tar->entryCount - 1]->name, c.name);
    etar_Close(tar, &err);
    const std::string out = Path("out" + std::to_string(i));
    ExtractAll(Path("long.tar"), out, err);
    int32_t warnings = 0;
    for (const Eerr_ErrorReport *r = err.get(); r; r = r->next) {
      EXPECT_EQ(r->severity, EERR_WARNING) << Chain(err);
      EXPECT_EQ(r->code, ETAR_ERR_NOT_PROCESSED) << Chain(err);
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings) << Chain(err);
    std::vector<std::string> files;
    for (const auto &item : fs::recursive_directory_iterator(out))
      if (item.is_regular_file()) files.push_back(fs::relative(item.path(), out).string());
    const std::vector<std::string> want =
        c.extracted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.extracted};
    EXPECT_EQ(files, want);
    if (!want.empty()) {
      EXPECT_EQ(ReadText(out + "/" + want[0]), "data");
    }
  }
}

TEST_F(Etar, ExtractATree) {
  MakeTree(Path("src/tree"));
  Archive(Path("tree.tar"), Path("src"), "tree");
  ErrorSlot err;
  ExtractAll(Path("tree.tar"), Path("out"), err);
  EXPECT_FALSE(err) << Chain(err);
  // Directories too keep their times: the files extracted into them come first.
  EXPECT_EQ(Read(Path("out/tree"), true), Read(Path("src/tree"), true));
  EXPECT_EQ(fs::file_size(Path("out/tree/empty")), 0u);

  // One entry by name, over an older copy.
  WriteText(Path("out/tree/a.txt"), "older");
  {
    InDirectory here(Path("out"));
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("tree.tar").c_str(), 0);
    etar_Extract(tar, "*a.txt", &err);
    EXPECT_FALSE(err) << Chain(err);
    etar_Extract(tar, "nothing*", &err);
    EXPECT_TRUE(Reported(err, "etar_Extract", ETAR_ERR_FIND_ENTRY, "Error seeking to entry \"nothing*\""));
    etar_Close(tar, &err);
  }
  EXPECT_EQ(ReadText(Path("out/tree/a.txt")), std::string(1000, 'a'));
}

// Files larger than the pieces they are copied in: every byte in its place, the blocks after
// each file filled, the archive a whole number of records.
TEST_F(Etar, LargeFilesKeepEveryByteInItsPlace) {
  fs::create_directories(Path("src/big"));
  const std::size_t sizes[] = {512 * 128, 512 * 128 + 1, 3 * 65536 + 1234};
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 253);
    WriteText(Path("src/big/f" + std::to_string(size)), bytes);
  }
  Archive(Path("big.tar"), Path("src"), "big");
  std::size_t expected = 2 * 512; // the directory's header and the closing blocks
  for (std::size_t size : sizes) expected += 512 + (size + 511) / 512 * 512;
  EXPECT_EQ(fs::file_size(Path("big.tar")), (expected + 10239) / 10240 * 10240);
  ErrorSlot err;
  ExtractAll(Path("big.tar"), Path("out"), err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(Read(Path("out/big")), Read(Path("src/big")));
}

TEST_F(Etar, ExtractionStaysInItsDirectory) {
  fs::create_directories(Path("outside"));
  fs::create_directories(Path("out"));
  symlink(Path("outside").c_str(), Path("out/link").c_str());
  WriteText(Path("out/symlinked"), "kept");
  chmod(Path("out/symlinked").c_str(), 0600);
  const std::string archive = Ended(Entry("../evil", '0', "evil") + Entry("/abs", '0', "abs") +
                                    Entry("a/../../up", '0', "up") + Entry("link/x", '0', "through a link") +
                                    Entry("symlinked", '2', "") + Entry("ok", '0', "fine") + Entry("nothing", '0', ""));
  WriteText(Path("bad.tar"), archive);
  struct stat before {};
  stat(Path("out/symlinked").c_str(), &before);
  ErrorSlot err;
  ExtractAll(Path("bad.tar"), Path("out"), err);
  ASSERT_TRUE(err) << "warnings expected";
  std::vector<int32_t> codes;
  for (const Eerr_ErrorReport *r = err.get(); r; r = r->next) {
    EXPECT_EQ(r->severity, EERR_WARNING) << Chain(err);
    codes.push_back(r->code);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{ETAR_ERR_NOT_PROCESSED, ETAR_ERR_UNSAFE_NAME, ETAR_ERR_UNSAFE_NAME,
                                         ETAR_ERR_UNSAFE_NAME, ETAR_ERR_UNSAFE_NAME}))
      << Chain(err);
  EXPECT_TRUE(fs::is_empty(Path("outside")));
  EXPECT_FALSE(fs::exists(Path("evil")));
  EXPECT_FALSE(fs::exists("/abs"));
  EXPECT_FALSE(fs::exists(Path("up")));
  EXPECT_EQ(ReadText(Path("out/ok")), "fine");
  EXPECT_EQ(fs::file_size(Path("out/nothing")), 0u);
  struct stat after {};
  stat(Path("out/symlinked").c_str(), &after);
  EXPECT_EQ(after.st_mtime, before.st_mtime); // an entry of another type touches nothing
  EXPECT_EQ(after.st_mode & 0777, 0600u);

  // Without a slot the warnings are printed.
  CapturedOutput out;
  {
    InDirectory here(Path("out"));
    Etar_TarFile *tar = etar_Open(nullptr, ETAR_KEY_FILE, Path("bad.tar").c_str(), 0);
    etar_ExtractAll(tar, nullptr);
    etar_Close(tar, nullptr);
  }
  EXPECT_NE(out.Err().find("Warning: Not processing symlinked"), std::string::npos) << out.Err();
}

// A file is written beside its place before it is renamed into it, under a name nothing holds
// yet: what stands beside it already (a link out of the folder, a file of the user's, a file the
// archive itself gave a moment before) is neither written through nor removed.
TEST_F(Etar, AFileIsNeverWrittenThroughWhatStandsBesideIt) {
  fs::create_directories(Path("outside"));
  fs::create_directories(Path("out"));
  WriteText(Path("outside/victim"), "precious");
  symlink(Path("outside/victim").c_str(), Path("out/linked.etar-part").c_str());
  WriteText(Path("out/kept.etar-part"), "a file of the user's that is longer than the entry");
  WriteText(Path("files.tar"),
            Ended(Entry("linked", '0', "fine") + Entry("kept", '0', "short") +
                  Entry("given.etar-part", '0', "given first") + Entry("given", '0', "given next")));
  ErrorSlot err;
  ExtractAll(Path("files.tar"), Path("out"), err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(ReadText(Path("outside/victim")), "precious");
  const struct {
    const char *name, *data;
  } extracted[] = {{"out/linked", "fine"},
                   {"out/kept", "short"},
                   {"out/kept.etar-part", "a file of the user's that is longer than the entry"},
                   {"out/given.etar-part", "given first"},
                   {"out/given", "given next"}};
  for (const auto &file : extracted) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(file.name))));
    EXPECT_EQ(ReadText(Path(file.name)), file.data);
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("out/linked.etar-part"))));
  // Nothing else is left beside them.
  std::set<std::string> left;
  for (const auto &item : fs::directory_iterator(Path("out"))) left.insert(item.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"linked", "linked.etar-part", "kept", "kept.etar-part", "given",
                                         "given.etar-part"}));
}

// A directory entry whose name holds a file already fails there: the file keeps its own
// permissions and time, whether the entry comes alone or in a whole extraction.
TEST_F(Etar, ADirectoryEntryLeavesAFileInItsWayAsItWas) {
  fs::create_directories(Path("out"));
  WriteText(Path("out/private"), "secret");
  chmod(Path("out/private").c_str(), 0600);
  struct stat before {};
  stat(Path("out/private").c_str(), &before);
  WriteText(Path("dir.tar"), Ended(Entry("private", '5', "", 0777)));
  const auto expectUntouched = [&] {
    struct stat after {};
    ASSERT_EQ(stat(Path("out/private").c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(ReadText(Path("out/private")), "secret");
  };
  const auto reportedCode = [](const ErrorSlot &err, int32_t code) {
    for (const Eerr_ErrorReport *r = err.get(); r; r = r->next)
      if (r->code == code) return true;
    return false;
  };
  {
    ErrorSlot err;
    ExtractAll(Path("dir.tar"), Path("out"), err);
    EXPECT_TRUE(Reported(err, "etar_ExtractAll", ETAR_ERR_EXTRACT_ALL)) << Chain(err);
    EXPECT_TRUE(reportedCode(err, ETAR_ERR_MAKE_DIRECTORY)) << Chain(err);
    expectUntouched();
  }
  {
    InDirectory here(Path("out"));
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("dir.tar").c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    etar_EntryExtract(tar->entries[0], &err);
    EXPECT_TRUE(Reported(err, "etar_EntryExtract", ETAR_ERR_MAKE_DIRECTORY)) << Chain(err);
    etar_Close(tar, nullptr);
    expectUntouched();
  }
}

TEST_F(Etar, DamagedArchivesAreRefused) {
  std::string good = Ended(Entry("file", '0', "0123456789"));
  std::string badSum = good;
  badSum[0] = 'g';
  std::string blankName = good;
  blankName[0] = '\0';
  std::string badSize = Header("file", '0', 10);
  std::memcpy(badSize.data() + 124, "0000000001x", 11);
  std::memset(badSize.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : badSize) sum += static_cast<unsigned char>(c);
  std::snprintf(badSize.data() + 148, 8, "%06o", sum);
  const struct {
    const char *what;
    std::string bytes;
    int32_t code;
  } cases[] = {{"checksum", badSum, ETAR_ERR_CHECKSUM},
               {"a name blanked, not an end block", blankName, ETAR_ERR_CHECKSUM},
               {"size", Ended(badSize), ETAR_ERR_FIELD},
               {"short header", good.substr(0, 100), ETAR_ERR_NEXT_READ},
               {"empty", "", ETAR_ERR_NEXT_READ}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(Path("bad.tar"), c.bytes);
    ErrorSlot err;
    EXPECT_EQ(etar_Open(&err, ETAR_KEY_FILE, Path("bad.tar").c_str(), 0), nullptr);
    EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_FIRST_HEADER, "Error reading tar info")) << Chain(err);
    ASSERT_NE(err->next, nullptr);
    EXPECT_EQ(err->next->code, c.code) << Chain(err);
  }
  // A later header whose name is blanked ends the listing with a report, not silently as if
  // the archive ended there.
  {
    std::string second = Entry("second", '0', "2");
    second[0] = '\0';
    WriteText(Path("later.tar"), Ended(Entry("first", '0', "1") + second + Entry("third", '0', "3")));
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("later.tar").c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    EXPECT_EQ(etar_EntrySeekNext(tar, &err), nullptr);
    EXPECT_TRUE(Reported(err, "etar_EntrySeekNext", ETAR_ERR_CHECKSUM)) << Chain(err);
    etar_Scan(tar, &err);
    EXPECT_TRUE(Reported(err, "etar_Scan", ETAR_ERR_SCAN_READ)) << Chain(err);
    etar_Close(tar, nullptr);
  }
  // Data cut short: the extraction fails and leaves no file.
  WriteText(Path("cut.tar"), Entry("file", '0', std::string(2000, 'd')).substr(0, 1200));
  ErrorSlot err;
  ExtractAll(Path("cut.tar"), Path("out"), err);
  EXPECT_TRUE(Reported(err, "etar_ExtractAll", ETAR_ERR_EXTRACT_ALL)) << Chain(err);
  EXPECT_FALSE(fs::exists(Path("out/file")));
  EXPECT_TRUE(fs::is_empty(Path("out")));
}

TEST_F(Etar, OpenRefusals) {
  ErrorSlot err;
  EXPECT_EQ(etar_Open(&err, ETAR_KEY_MODE, 0, 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_NO_DEVICE, "No tar device set"));
  EXPECT_EQ(etar_Open(&err, 77, 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_KEYWORD, "Invalid keyword option"));
  EXPECT_EQ(etar_Open(&err, ETAR_KEY_FILE, nullptr, 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_NO_FILE_NAME));
  EXPECT_EQ(etar_Open(&err, ETAR_KEY_FILE, Path("missing.tar").c_str(), 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_OPEN_FILE));
  EXPECT_EQ(etar_Open(&err, ETAR_KEY_FILE, Path("x.tar").c_str(), ETAR_KEY_MODE, 2, 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_ACCESS_MODE));
  EXPECT_EQ(etar_Open(&err, ETAR_KEY_TAPE, nullptr, 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_NO_TAPE_NAME));
  EXPECT_EQ(etar_Open(&err, ETAR_KEY_FILE, Path("no/such/dir/x.tar").c_str(), ETAR_KEY_MODE, 1, 0), nullptr);
  EXPECT_TRUE(Reported(err, "etar_Open", ETAR_ERR_CREATE_FILE));
}

// A reading call on an archive being written (or a write on one being read) is refused with a
// report and leaves the archive as it stood: the entries written before it stay in the archive.
TEST_F(Etar, EachModeRefusesTheOthersCalls) {
  WriteText(Path("one.txt"), "one\n");
  WriteText(Path("two.txt"), "two\n");
  struct Case {
    const char *name;
    void (*call)(Etar_TarFile *tar, Eerr_ErrorReport **err);
  };
  const Case readingCalls[] = {
      {"etar_EntrySeekNext", [](Etar_TarFile *tar, Eerr_ErrorReport **err) { etar_EntrySeekNext(tar, err); }},
      {"etar_EntrySeekNum", [](Etar_TarFile *tar, Eerr_ErrorReport **err) { etar_EntrySeekNum(tar, 0, err); }},
      {"etar_EntrySeekName", [](Etar_TarFile *tar, Eerr_ErrorReport **err) { etar_EntrySeekName(tar, "*", err); }},
      {"etar_Scan", [](Etar_TarFile *tar, Eerr_ErrorReport **err) { etar_Scan(tar, err); }},
      {"etar_ExtractAll", [](Etar_TarFile *tar, Eerr_ErrorReport **err) { etar_ExtractAll(tar, err); }},
      {"etar_Extract", [](Etar_TarFile *tar, Eerr_ErrorReport **err) { etar_Extract(tar, "one.txt", err); }},
  };
  for (const Case &c : readingCalls) {
    SCOPED_TRACE(c.name);
    const std::string archive = Path("written.tar");
    ErrorSlot err;
    {
      InDirectory here(dir_.str());
      Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
      ASSERT_NE(tar, nullptr) << Chain(err);
      ASSERT_EQ(etar_Archive(tar, "one.txt", &err), 0) << Chain(err);
      c.call(tar, &err);
      bool refused = false;
      for (const Eerr_ErrorReport *r = err.get(); r; r = r->next) refused |= r->code == ETAR_ERR_ACCESS_MODE;
      EXPECT_TRUE(refused) << Chain(err);
      EXPECT_EQ(etar_Archive(tar, "two.txt", &err), 0) << Chain(err);
      etar_Close(tar, &err);
      ASSERT_FALSE(err) << Chain(err);
      c.call(nullptr, &err); // no archive at all
      EXPECT_TRUE(err) << "no report without an archive";
    }
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    std::vector<std::string> names;
    for (Etar_Entry *entry = tar->entries[0]; entry; entry = etar_EntrySeekNext(tar, &err)) names.push_back(entry->name);
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(etar_Archive(tar, "two.txt", &err), -1);
    EXPECT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_ACCESS_MODE)) << Chain(err);
    etar_Close(tar, &err);
  }
}

TEST_F(Etar, AFailedWriteKeepsTheArchiveThatWasThere) {
  MakeTree(Path("src/tree"));
  WriteText(Path("src/tree/big.bin"), std::string(200000, 'x'));
  WriteText(Path("out.tar"), "the archive that was there");
  const auto reportedBy = [](const Eerr_ErrorReport *report, const char *reporter, int32_t code) {
    for (; report; report = report->next)
      if (std::strcmp(report->reporter, reporter) == 0 && report->code == code) return true;
    return false;
  };
  ErrorSlot err, closing;
  {
    InDirectory here(Path("src"));
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, Path("out.tar").c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    // Files stop growing at 64 KiB: the writes fail (with an error, not a signal).
    const taviron::testing::FileSizeLimit limit(65536);
    ASSERT_TRUE(limit.Set());
    EXPECT_EQ(etar_Archive(tar, "tree", &err), -1);
    etar_Close(tar, &closing);
  }
  EXPECT_TRUE(reportedBy(err.get(), "WriteBytes", ETAR_ERR_FILE_WRITE)) << Chain(err);
  // The old archive stays whole and no partial copy is left beside it.
  EXPECT_EQ(ReadText(Path("out.tar")), "the archive that was there");
  std::vector<std::string> left;
  for (const auto &item : fs::directory_iterator(Path(""))) left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"out.tar", "src"}));
}

// A write that failed leaves the archive unwritten however the calls after it go: the close that
// ends it says so, rather than answering as if the archive stood at its name.
// A file of the system that says it holds a page and holds a few bytes ("" when there is none).
std::string ShortFile() {
  for (const char *candidate : {"/sys/kernel/profiling", "/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/devices/system/cpu/online"}) {
    struct stat status {};
    FILE *probe = std::fopen(candidate, "rb");
    char bytes[8192];
    const std::size_t got = probe ? std::fread(bytes, 1, sizeof bytes, probe) : 0;
    if (probe) std::fclose(probe);
    if (stat(candidate, &status) == 0 && S_ISREG(status.st_mode) && probe &&
        static_cast<long long>(got) < static_cast<long long>(status.st_size))
      return candidate;
  }
  return "";
}

TEST_F(Etar, TheCloseOfAnArchiveThatLostBytesIsAFailure) {
  fs::create_directories(Path("src"));
  WriteText(Path("src/big.bin"), std::string(200000, 'x'));
  WriteText(Path("src/small.txt"), "small");
  ErrorSlot err, closing;
  InDirectory here(Path("src"));
  Etar_TarFile *tar =
      etar_Open(&err, ETAR_KEY_FILE, Path("out.tar").c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  {
    const taviron::testing::FileSizeLimit limit(65536);
    ASSERT_TRUE(limit.Set());
    EXPECT_EQ(etar_Archive(tar, "big.bin", &err), -1);
  }
  // The writes after it go through, and the archive is still not there.
  EXPECT_EQ(etar_Archive(tar, "small.txt", &err), 0) << Chain(err);
  etar_Close(tar, &closing);
  EXPECT_TRUE(Reported(closing, "etar_Close", ETAR_ERR_CLOSE_END)) << Chain(closing);
  EXPECT_FALSE(fs::exists(Path("out.tar")));
  EXPECT_TRUE(NamesStarting("out.tar.etar-part").empty());
}

// A file whose bytes cannot all be read leaves no header without them: one that cannot be opened
// ends the tree at the entries before it, whole; one that holds fewer bytes than its size says
// (a system file) keeps the archive that was there.
TEST_F(Etar, AFileThatCannotBeReadLeavesNoHeaderWithoutItsBytes) {
  const std::string root = dir_.str();
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        if (chdir(root.c_str()) != 0) return 9;
        if (mkdir((root + "/mine").c_str(), 0755) != 0) return 1;
        WriteText(root + "/mine/a", "first");
        WriteText(root + "/mine/b", "shut away");
        chmod((root + "/mine/b").c_str(), 0); // its owner cannot read it either
        {
          InDirectory here(root);
          Eerr_ErrorReport *err = nullptr;
          Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, "mine.tar", ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
          if (!tar) return 2;
          const bool refused = etar_Archive(tar, "mine", &err) == -1 && err &&
                               err->code == ETAR_ERR_ARCHIVE_CHILD && err->next &&
                               err->next->code == ETAR_ERR_OPEN_INPUT;
          eerr_DeleteErrorReportEx(&err);
          etar_Close(tar, nullptr);
          if (!refused) return 3;
        }
        chmod((root + "/mine/b").c_str(), 0644);
        // Read back: the entries before it, and nothing in the place of its bytes.
        Eerr_ErrorReport *err = nullptr;
        Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, (root + "/mine.tar").c_str(), 0);
        if (!tar) return 4;
        etar_Scan(tar, &err);
        std::vector<std::string> names;
        for (int32_t i = 0; i < tar->entryCount; ++i) names.push_back(tar->entries[i]->name);
        etar_Close(tar, nullptr);
        const bool clean = !err;
        eerr_DeleteErrorReportEx(&err);
        if (!clean) return 5;
        return names == std::vector<std::string>{"mine", "mine/a"} ? 0 : 6;
      },
      std::chrono::seconds(30), {root});
  if (result != taviron::testing::kCannotDrop && result != taviron::testing::kUnreachable) {
    EXPECT_EQ(result, 0);
  }

  const std::string shortFile = ShortFile();
  if (shortFile.empty()) GTEST_SKIP() << "no file says it holds more than it does";
  WriteText(Path("out.tar"), "the archive that was there");
  ErrorSlot err;
  Etar_TarFile *tar =
      etar_Open(&err, ETAR_KEY_FILE, Path("out.tar").c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  EXPECT_EQ(etar_Archive(tar, shortFile.c_str(), &err), -1);
  EXPECT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_READ_INPUT)) << Chain(err);
  etar_Close(tar, &err);
  EXPECT_TRUE(ReadText(Path("out.tar")) == "the archive that was there");
  EXPECT_TRUE(NamesStarting("out.tar.etar-part").empty());
}

// The descriptors the process holds open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Memory that runs out while a tree is archived or extracted is reported and leaves nothing
// behind: no record or listing on the heap, no file held open, no header in the archive without
// its bytes, and no partial copy beside an extracted file.
TEST_F(Etar, MemoryThatRunsOutLeavesNothingBehind) {
  using taviron::testing::SweepAllocationFailures;
  using taviron::testing::SweepOptions;
  MakeTree(Path("src/tree"));
  const int descriptors = OpenDescriptors();
  // Every entry of an archive that took its place holds its file's bytes.
  const auto whole = [&](const std::string &archive) {
    if (!fs::exists(archive)) return;
    ErrorSlot err;
    Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), 0);
    ASSERT_NE(tar, nullptr) << Chain(err);
    for (Etar_Entry *entry = tar->entryCount > 0 ? tar->entries[0] : nullptr; entry;
         entry = etar_EntrySeekNext(tar, &err)) {
      if (entry->type != ETAR_TYPE_REGULAR) continue;
      std::string bytes(static_cast<std::size_t>(entry->size), '\0');
      ErrorSlot reading;
      EXPECT_EQ(etar_Read(entry, bytes.data(), static_cast<int32_t>(bytes.size()), &reading), entry->size);
      EXPECT_EQ(bytes, ReadText(Path("src/") + entry->name)) << entry->name;
    }
    EXPECT_FALSE(err) << Chain(err);
    etar_Close(tar, nullptr);
  };
  {
    InDirectory here(Path("src"));
    const std::string archive = Path("written.tar");
    SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          Etar_TarFile *tar = etar_Open(err, ETAR_KEY_FILE, archive.c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
          if (!tar) return false;
          const bool archived = etar_Archive(tar, "tree", err) == 0;
          ErrorSlot closing;
          etar_Close(tar, archived ? err : &closing);
          return archived && !*err;
        },
        nullptr, SweepOptions{.heapThrough = 400, .finish = [&] { whole(archive); }});
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);

  Archive(Path("tree.tar"), Path("src"), "tree");
  fs::create_directories(Path("out"));
  {
    InDirectory here(Path("out"));
    const std::string archive = Path("tree.tar");
    std::set<std::string> partialCopies;
    const auto gatherPartialCopies = [&] {
      for (const auto &entry : fs::recursive_directory_iterator(Path("out")))
        if (entry.path().string().find(".etar-part") != std::string::npos) partialCopies.insert(entry.path());
    };
    SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          Etar_TarFile *tar = etar_Open(err, ETAR_KEY_FILE, archive.c_str(), 0);
          if (!tar) return false;
          etar_ExtractAll(tar, err);
          const bool extracted = !*err;
          etar_Close(tar, nullptr);
          return extracted;
        },
        nullptr, SweepOptions{.heapThrough = 400, .finish = gatherPartialCopies});
    EXPECT_EQ(partialCopies, std::set<std::string>{});
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Read(Path("out/tree"), true), Read(Path("src/tree"), true));
}

// Reading the headers of an archive whose names are long (their texts take memory of their own)
// while memory runs out at any step leaves no entry record behind, whether the read fails or
// gets through; every step of operator new is made to fail in turn.
TEST_F(Etar, HeadersReadWithoutMemoryLeaveNoEntryBehind) {
  const std::string name = "a-name-longer-than-its-own-small-buffer.txt";
  fs::create_directories(Path("src"));
  WriteText(Path("src/") + name, "some bytes\n");
  Archive(Path("long.tar"), Path("src"), name);
  const std::string archive = Path("long.tar");
  const auto list = [&](Eerr_ErrorReport **err) {
    Etar_TarFile *tar = etar_Open(err, ETAR_KEY_FILE, archive.c_str(), 0);
    if (!tar) return false;
    etar_Scan(tar, err);
    const bool listed = !*err && tar->entryCount == 1 && std::strcmp(tar->entries[0]->name, name.c_str()) == 0;
    etar_Close(tar, nullptr);
    return listed;
  };
  const int64_t before = taviron::testing::NewCount();
  ErrorSlot err;
  ASSERT_TRUE(list(&err)) << Chain(err);
  const int64_t calls = taviron::testing::NewCount() - before;
  const int64_t live = emsc_TestLiveBlocks();
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    ErrorSlot failing;
    bool listed = false;
    {
      taviron::testing::FailNew fail(n);
      listed = list(&failing);
    }
    EXPECT_TRUE(listed || failing) << "a failure without a report";
    failing.Reset();
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

// An archive is written beside its place too, under a name nothing holds: a link standing at the
// first such name is not written through into the file it names, and it stays, as a file of the
// user's there does.
TEST_F(Etar, AnArchiveIsNeverWrittenThroughALinkBesideIt) {
  MakeTree(Path("src/tree"));
  fs::create_directories(Path("outside"));
  WriteText(Path("outside/victim"), "precious");
  symlink(Path("outside/victim").c_str(), Path("linked.tar.etar-part").c_str());
  WriteText(Path("kept.tar.etar-part"), "a file of the user's");
  for (const char *name : {"linked.tar", "kept.tar"}) {
    SCOPED_TRACE(name);
    Archive(Path(name), Path("src"), "tree");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(name))));
    EXPECT_EQ(NamesStarting(std::string(name) + ".etar-part"),
              std::set<std::string>{std::string(name) + ".etar-part"});
    ErrorSlot err;
    fs::remove_all(Path("back"));
    ExtractAll(Path(name), Path("back"), err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(Read(Path("back/tree")), Read(Path("src/tree")));
  }
  EXPECT_TRUE(ReadText(Path("outside/victim")) == "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("linked.tar.etar-part"))));
  EXPECT_TRUE(ReadText(Path("kept.tar.etar-part")) == "a file of the user's");
}

// Writers killed while they wrote an archive left their partial copies beside it: the next archive
// written there removes them as it takes its place, and a file of the user's named like one stays.
TEST_F(Etar, PartialCopiesOfKilledWritersGoWithTheNextArchive) {
  MakeTree(Path("src/tree"));
  WriteText(Path("kept.tar.etar-part"), "a file of the user's");
  for (int killed = 0; killed < 3; ++killed) {
    const pid_t child = fork();
    if (child == 0) {
      InDirectory here(Path("src"));
      Eerr_ErrorReport *err = nullptr;
      Etar_TarFile *tar =
          etar_Open(&err, ETAR_KEY_FILE, Path("kept.tar").c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
      _exit(tar && etar_Archive(tar, "tree", &err) == 0 ? 0 : 1); // ends as a killed writer: no close
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(NamesStarting("kept.tar.etar-part").size(), 4u);
  Archive(Path("kept.tar"), Path("src"), "tree");
  EXPECT_EQ(NamesStarting("kept.tar.etar-part"), std::set<std::string>{"kept.tar.etar-part"});
  EXPECT_TRUE(ReadText(Path("kept.tar.etar-part")) == "a file of the user's");
  EXPECT_FALSE(fs::exists(Path("kept.tar.etar-part.1")));
}

TEST_F(Etar, OnASimulatedTape) {
  MakeTree(Path("src/tree"));
  // A drive that streams in the archive's records, and one that streams in blocks of 512 bytes
  // (as the system's tape drives say they do); the archive as the library's close leaves it (its
  // file with no mark after it: the reads meet the end of the recorded data) and on a tape the
  // caller opened and ended by two file marks (the end of the data).
  for (const int32_t minimum : {10240, 512})
    for (const bool marked : {false, true}) {
      SCOPED_TRACE(std::to_string(minimum) + (marked ? ", two file marks" : ", no file mark"));
      Etdv_SimSettings settings{};
      settings.minimumBlockSize = minimum;
      settings.maximumBlockSize = 65536;
      ASSERT_EQ(etdv_SimFormat(Path("tape.sim").c_str(), &settings), 0);
      fs::remove_all(Path("out"));
      const std::string tape = ".:sim:" + Path("tape.sim");
      ErrorSlot err;
      {
        InDirectory here(Path("src"));
        if (!marked) {
          Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_TAPE, tape.c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
          ASSERT_NE(tar, nullptr) << Chain(err);
          EXPECT_EQ(etar_Archive(tar, "tree", &err), 0) << Chain(err);
          etar_Close(tar, &err);
          EXPECT_FALSE(err) << Chain(err);
        } else {
          const int32_t id = emta_TapeOpen(tape.c_str(), &err);
          ASSERT_GE(id, 0) << Chain(err);
          Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_TAPE_ID, id, ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
          ASSERT_NE(tar, nullptr) << Chain(err);
          EXPECT_EQ(etar_Archive(tar, "tree", &err), 0) << Chain(err);
          etar_Close(tar, &err);
          for (int mark = 0; mark < 2; ++mark) emta_TapeControl('T', id, 0, &err);
          emta_TapeClose(id, &err);
          EXPECT_FALSE(err) << Chain(err);
        }
      }
      // The archive went out in records of 10240 bytes.
      const int32_t handle = etdv_Open(("sim:" + Path("tape.sim")).c_str(), ETDV_ACCESS_READ);
      std::vector<char> record(65536);
      int records = 0;
      for (int32_t got; (got = etdv_Read(handle, record.data(), 65536)) > 0; ++records) EXPECT_EQ(got, 10240);
      etdv_Close(handle);
      EXPECT_EQ(records, 1); // then the file marks, or the end of the data

      fs::create_directories(Path("out"));
      {
        InDirectory here(Path("out"));
        const int32_t id = emta_TapeOpen(tape.c_str(), &err);
        ASSERT_GE(id, 0) << Chain(err);
        Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_TAPE_ID, id, 0);
        ASSERT_NE(tar, nullptr) << Chain(err);
        // A name the archive does not hold is searched for to the end and back.
        EXPECT_EQ(etar_EntrySeekName(tar, "tree/none", &err), nullptr);
        EXPECT_FALSE(err) << Chain(err);
        etar_Scan(tar, &err);
        EXPECT_FALSE(err) << Chain(err);
        EXPECT_EQ(tar->entryCount, 6);
        Etar_Entry *entry = etar_EntrySeekName(tar, "tree/sub/b.bin", &err);
        ASSERT_NE(entry, nullptr) << Chain(err);
        char buffer[16];
        EXPECT_EQ(etar_Seek(entry, 510, &err), 510);
        EXPECT_EQ(etar_Read(entry, buffer, 3, &err), 3);
        EXPECT_EQ(std::string(buffer, 3), "bbb");
        etar_ExtractAll(tar, &err);
        EXPECT_FALSE(err) << Chain(err);
        etar_Close(tar, &err);
        emta_TapeClose(id, &err); // the caller's tape stays open until the caller closes it
        EXPECT_FALSE(err) << Chain(err);
      }
      EXPECT_EQ(Read(Path("out/tree")), Read(Path("src/tree")));
    }
}

// The records of an archive on a tape are written behind the calls that hand them over: the last
// of them reach the tape as it is closed, and a write that fails there fails the close.
// On a tape the entry of a file that gives fewer bytes than it says still fails the call, and is
// made up to its size with zeros: the entries written after it stay in place and read back.
TEST_F(Etar, AShortFileOnATapeLeavesTheEntriesAfterItInPlace) {
  const std::string shortFile = ShortFile();
  if (shortFile.empty()) GTEST_SKIP() << "no file says it holds more than it does";
  WriteText(Path("two.txt"), "the second entry\n");
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = 512;
  settings.maximumBlockSize = 65536;
  ASSERT_EQ(etdv_SimFormat(Path("tape.sim").c_str(), &settings), 0);
  InDirectory here(dir_.str());
  const std::string tape = ".:sim:" + Path("tape.sim");
  ErrorSlot err;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_TAPE, tape.c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  EXPECT_EQ(etar_Archive(tar, shortFile.c_str(), &err), -1);
  EXPECT_TRUE(Reported(err, "etar_Archive", ETAR_ERR_READ_INPUT)) << Chain(err);
  ASSERT_EQ(etar_Archive(tar, "two.txt", &err), 0) << Chain(err);
  etar_Close(tar, &err);
  EXPECT_FALSE(err) << Chain(err);

  tar = etar_Open(&err, ETAR_KEY_TAPE, tape.c_str(), 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  std::vector<std::string> listed;
  Etar_Entry *entry = tar->entryCount > 0 ? tar->entries[0] : nullptr;
  std::string secondBytes;
  for (; entry; entry = etar_EntrySeekNext(tar, &err)) {
    listed.push_back(entry->name);
    if (listed.size() == 2 && entry->size > 0 && entry->size < 64) {
      char bytes[64] = {};
      EXPECT_EQ(etar_Read(entry, bytes, static_cast<int32_t>(entry->size), &err), entry->size) << Chain(err);
      secondBytes = bytes;
    }
  }
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(listed, (std::vector<std::string>{shortFile.substr(1), "two.txt"}));
  EXPECT_EQ(secondBytes, "the second entry\n");
  etar_Close(tar, &err);
}

TEST_F(Etar, AWriteThatFailsAsTheTapeClosesFailsTheClose) {
  WriteText(Path("one.txt"), "one\n");
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = 512;
  settings.maximumBlockSize = 65536;
  settings.writeErrorAt = 1;
  settings.writeError = EIO;
  ASSERT_EQ(etdv_SimFormat(Path("tape.sim").c_str(), &settings), 0);
  InDirectory here(dir_.str());
  ErrorSlot err;
  Etar_TarFile *tar =
      etar_Open(&err, ETAR_KEY_TAPE, (".:sim:" + Path("tape.sim")).c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  ASSERT_NE(tar, nullptr) << Chain(err);
  ASSERT_EQ(etar_Archive(tar, "one.txt", &err), 0) << Chain(err);
  etar_Close(tar, &err);
  EXPECT_TRUE(Reported(err, "etar_Close", ETAR_ERR_CLOSE_END)) << Chain(err);
  // Nothing reached the tape.
  const int32_t handle = etdv_Open(("sim:" + Path("tape.sim")).c_str(), ETDV_ACCESS_READ);
  ASSERT_GT(handle, 0);
  char record[16];
  EXPECT_EQ(etdv_Read(handle, record, sizeof record), -ETDV_ERROR_NO_DATA_DETECTED);
  etdv_Close(handle);
}

TEST_F(Etar, ArchiveAndExtractAsAnOrdinaryUser) {
  const std::string root = dir_.str();
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        // The test's own working folder may lie behind a folder this user cannot pass: work from
        // the scenario's folder, so that each change of folder has a way back.
        if (chdir(root.c_str()) != 0) return 9;
        if (mkdir((root + "/mine").c_str(), 0755) != 0 || mkdir((root + "/mine/shut").c_str(), 0755) != 0) return 1;
        WriteText(root + "/mine/f", "data");
        chmod((root + "/mine/f").c_str(), 0444); // a read-only file is archived and restored
        WriteText(root + "/mine/shut/g", "inside");
        chmod((root + "/mine/shut").c_str(), 0555); // and so is a read-only folder with its files
        {
          InDirectory here(root);
          Etar_TarFile *tar = etar_Open(nullptr, ETAR_KEY_FILE, "mine.tar", ETAR_KEY_MODE, 1, 0);
          if (!tar || etar_Archive(tar, "mine", nullptr) != 0) return 2;
          etar_Close(tar, nullptr);
        }
        if (mkdir((root + "/back").c_str(), 0755) != 0) return 3;
        InDirectory here(root + "/back");
        Eerr_ErrorReport *err = nullptr;
        Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, "../mine.tar", 0);
        if (!tar) return 4;
        etar_ExtractAll(tar, &err);
        etar_Close(tar, nullptr);
        if (err) return 5;
        struct stat status {};
        if (stat("mine/f", &status) != 0 || (status.st_mode & 0777) != 0444) return 6;
        if (stat("mine/shut", &status) != 0 || (status.st_mode & 0777) != 0555 || ReadText("mine/shut/g") != "inside")
          return 10;
        // Extracting again over the read-only file replaces it whole.
        tar = etar_Open(&err, ETAR_KEY_FILE, "../mine.tar", 0);
        etar_ExtractAll(tar, &err);
        etar_Close(tar, nullptr);
        if (err) return 7;
        // The read-only folders open again, so that the test's folder can be removed.
        chmod("mine/shut", 0755);
        chmod((root + "/mine/shut").c_str(), 0755);
        return ReadText("mine/f") == "data" ? 0 : 8;
      },
      std::chrono::seconds(30), {root});
  if (result == taviron::testing::kCannotDrop || result == taviron::testing::kUnreachable) GTEST_SKIP();
  EXPECT_EQ(result, 0);
}

// A folder that comes after a folder inside it (an archive of chosen paths: "top/inner", then
// "top") and that its owner cannot pass (no search permission kept) takes its permissions after
// the one inside it took its own.
TEST_F(Etar, FoldersTakeTheirPermissionsDeepestFirst) {
  const std::string root = dir_.str();
  WriteText(root + "/order.tar", Ended(Entry("top/inner", '5', "", 0550) +
                                       Entry("top/inner/f", '0', "inside") + Entry("top", '5', "", 0644)));
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        if (chdir(root.c_str()) != 0) return 9;
        if (mkdir((root + "/back").c_str(), 0755) != 0) return 1;
        InDirectory here(root + "/back");
        Eerr_ErrorReport *err = nullptr;
        Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, "../order.tar", 0);
        if (!tar) return 2;
        etar_ExtractAll(tar, &err);
        etar_Close(tar, nullptr);
        const bool clean = !err;
        eerr_DeleteErrorReportEx(&err);
        struct stat status {};
        if (stat("top", &status) != 0 || (status.st_mode & 0777) != 0644) return 4;
        chmod("top", 0755); // to look inside, and so that the test's folder can be removed
        if (stat("top/inner", &status) != 0 || (status.st_mode & 0777) != 0550 ||
            status.st_mtime != 1600000000)
          return 5;
        const bool inside = ReadText("top/inner/f") == "inside";
        chmod("top/inner", 0755);
        if (!inside) return 6;
        return clean ? 0 : 3;
      },
      std::chrono::seconds(30), {root});
  if (result == taviron::testing::kCannotDrop || result == taviron::testing::kUnreachable) GTEST_SKIP();
  EXPECT_EQ(result, 0);
}

// ---- Peers -------------------------------------------------------------------------------------

bool Have(const char *program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// Runs the command line; its exit status, with what it printed in output.
int RunCommand(const std::string &command, std::string &output) {
  output.clear();
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Etar, PeersReadOursAndWeReadTheirs) {
  const struct {
    const char *program;
    const char *list;
    const char *extract;
    std::vector<const char *> creates;
  } peers[] = {{"tar", "tar tvf", "tar xpf", {"tar cf", "tar --format=ustar -cf"}},
               {"bsdtar", "bsdtar tvf", "bsdtar xpf", {"bsdtar cf", "bsdtar --format ustar -cf"}}};
  MakeTree(Path("src/tree"));
  Archive(Path("ours.tar"), Path("src"), "tree");
  const Tree expected = Read(Path("src/tree"));
  int ran = 0;
  for (const auto &peer : peers) {
    if (!Have(peer.program)) continue;
    ++ran;
    SCOPED_TRACE(peer.program);
    std::string output;
    EXPECT_EQ(RunCommand(std::string(peer.list) + " " + Path("ours.tar"), output), 0) << output;
    EXPECT_NE(output.find("tree/sub/b.bin"), std::string::npos) << output;
    EXPECT_EQ(output.find("arning"), std::string::npos) << output;
    const std::string theirs = Path(std::string("by_") + peer.program);
    fs::create_directories(theirs);
    EXPECT_EQ(RunCommand("cd " + theirs + " && " + peer.extract + " " + Path("ours.tar"), output), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_EQ(Read(theirs + "/tree"), expected);
    int format = 0;
    for (const char *create : peer.creates) {
      SCOPED_TRACE(create);
      const std::string archive = Path("theirs" + std::to_string(format++) + ".tar");
      ASSERT_EQ(RunCommand("cd " + Path("src") + " && " + create + " " + archive + " tree", output), 0) << output;
      const std::string back = archive + ".out";
      ErrorSlot err;
      ExtractAll(archive, back, err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(Read(back + "/tree"), expected);
    }
  }
  if (ran == 0) GTEST_SKIP() << "neither tar nor bsdtar is installed";
}

// The names of the entries of an archive, as read.
std::set<std::string> EntryNames(const std::string &archive) {
  std::set<std::string> names;
  ErrorSlot err;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), 0);
  EXPECT_NE(tar, nullptr) << Chain(err);
  if (!tar) return names;
  for (Etar_Entry *entry = tar->entryCount > 0 ? tar->entries[0] : nullptr; entry; entry = etar_EntrySeekNext(tar, &err))
    names.insert(entry->name);
  EXPECT_FALSE(err) << Chain(err);
  etar_Close(tar, nullptr);
  return names;
}

// A folder named with a trailing "/" gives the names the peers give it (no "//" inside them), and
// an archive a peer made of chosen files, without entries of the folders they stand in, extracts
// whole: the folders on the way are made.
TEST_F(Etar, FolderNamesAndFoldersOnTheWayAsThePeersHaveThem) {
  MakeTree(Path("src/tree"));
  Archive(Path("ours.tar"), Path("src"), "tree/");
  const std::set<std::string> ours = EntryNames(Path("ours.tar"));
  for (const std::string &name : ours) EXPECT_EQ(name.find("//"), std::string::npos) << name;
  EXPECT_EQ(ours.count("tree/sub/b.bin"), 1u);
  const Tree expected = Read(Path("src/tree"));
  {
    ErrorSlot err;
    ExtractAll(Path("ours.tar"), Path("ours.out"), err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(Read(Path("ours.out/tree")), expected);
  }
  int ran = 0;
  for (const char *program : {"tar", "bsdtar"}) {
    if (!Have(program)) continue;
    ++ran;
    SCOPED_TRACE(program);
    std::string output;
    const std::string folder = Path(std::string("folder_") + program + ".tar");
    ASSERT_EQ(RunCommand("cd " + Path("src") + " && " + program + " cf " + folder + " tree/", output), 0) << output;
    // The peers end the names of folders with "/", which this writer never did.
    const auto bare = [](const std::set<std::string> &names) {
      std::set<std::string> cut;
      for (std::string name : names) cut.insert(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
      return cut;
    };
    EXPECT_EQ(bare(EntryNames(folder)), bare(ours));
    const std::string chosen = Path(std::string("chosen_") + program + ".tar");
    ASSERT_EQ(RunCommand("cd " + Path("src") + " && " + program + " cf " + chosen + " tree/sub/b.bin tree/a.txt", output), 0)
        << output;
    ASSERT_EQ(EntryNames(chosen), (std::set<std::string>{"tree/a.txt", "tree/sub/b.bin"}));
    const std::string back = chosen + ".out";
    ErrorSlot err;
    ExtractAll(chosen, back, err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(ReadText(back + "/tree/sub/b.bin"), std::string(513, 'b'));
    EXPECT_EQ(ReadText(back + "/tree/a.txt"), std::string(1000, 'a'));
  }
  if (ran == 0) GTEST_SKIP() << "neither tar nor bsdtar is installed";
}

} // namespace

