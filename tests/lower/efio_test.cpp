/*
 * Tests the efio functions for streams, paths, directories, search lists, temporary names,
 * descriptor sets and hooks against real files. The directory tests share a fixture that hands
 * each one its own folder. They build their input there, call efio with an error slot, then either
 * expect the slot to be still null or pass it to ExpectReport, which checks and frees the report
 * so the slot can be used again. Strings that efio allocates go through Take, which frees them.
 * Default folders, remembered corrections, the temporary directory and the readdir countdown
 * belong to the whole process, so tests that touch them reset them before or after use.
 */
#include "efio.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crash_testing.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

// Takes over a heap string from efio: copies it, frees it, and returns the copy. A null becomes
// "<null>", so an unexpected null shows up as a readable mismatch in an EXPECT_EQ instead of a
// crash.
std::string Take(char *text) {
  std::string copy = text ? text : "<null>";
  emsc_HeapFree(text);
  return copy;
}

// Looks only at the report on top of the chain. Deleting through the address leaves err null
// again, and callers rely on that when they later expect a null slot. Anything to be checked in
// err->next must therefore be read before this call.
void ExpectReport(Eerr_ErrorReport *&err, const char *reporter, int32_t code,
                  const std::string &context = {}) {
  // A failed ASSERT returns from this helper only. The calling test goes on, with nothing to
  // delete.
  ASSERT_NE(err, nullptr) << context;
  EXPECT_STREQ(err->reporter, reporter) << context;
  EXPECT_EQ(err->code, code) << context;
  EXPECT_EQ(err->severity, EERR_FATAL) << context;
  eerr_DeleteErrorReportEx(&err);
}

using taviron::testing::ScopedEnv;

// Set to n >= 0, the directory read after n more entries fails once (EIO).
std::atomic<int> readsBeforeFailure{-1};

} // namespace

// The process's directory reads, passed to the C library's but for the one failure asked for.
extern "C" dirent *readdir(DIR *dir) {
  using Real = dirent *(*)(DIR *);
  // RTLD_NEXT finds the definition that comes after this one in the search order; a plain call to
  // readdir here would call itself without end. The static keeps the lookup to one time.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  // Counts down to one failure. With 2 set, two calls pass and leave 1, then 0; the third sees 0,
  // stores -1 and fails; from then on every call passes again. The load and the store are separate
  // steps, so the count is exact for one reading thread at a time.
  if (int left = readsBeforeFailure.load(); left >= 0) {
    readsBeforeFailure.store(left - 1);
    if (left == 0) {
      // A null from readdir means either the end of the directory or an error, and errno alone
      // tells the two apart. Without this line the failure would look like a normal end.
      errno = EIO;
      return nullptr;
    }
  }
  return real(dir);
}

namespace {

// A fresh directory for each test, removed afterwards.
class EfioDir : public ::testing::Test {
protected:
  // Only joins the text, so it also serves for names that must not exist.
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string Write(const std::string &name, const std::string &content) const {
    const std::string path = Path(name);
    taviron::testing::WriteText(path, content);
    return path;
  }
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
  std::string MakeDir(const std::string &name) const {
    const std::string path = Path(name);
    EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
    return path;
  }

  const taviron::testing::TempDir folder_{"efio_test"};
  // Built from folder_, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  const std::string dir_ = folder_.str();
};

} // namespace

// ---- Files and streams --------------------------------------------------------------------

TEST_F(EfioDir, SequentialAndDirectAccessRoundTrip) {
  Eerr_ErrorReport *err = nullptr;
  const std::string path = Path("data.bin");
  FILE *file = efio_Open(path.c_str(), "w+b", &err);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(efio_WriteSeq(file, "0123456789", 10, &err), 10);
  EXPECT_EQ(efio_FileWriteSequential(file, "ab", 2, &err), 2);
  EXPECT_EQ(efio_Tell(file), 12);
  // Overwrites in place: "0123456789ab" becomes "012XY56789ab", so the four bytes from offset 2
  // are "2XY5" and the length stays 12.
  EXPECT_EQ(efio_WriteDirect(file, 3, "XY", 2, &err), 2);
  char buffer[16] = {};
  EXPECT_EQ(efio_ReadDirect(file, 2, buffer, 4, &err), 4);
  EXPECT_STREQ(buffer, "2XY5");
  // Origin 1 counts from the current position. The direct read ended at 2 + 4 = 6, so -2 gives 4.
  // Origin 2 in the next call counts from the end: 12 - 2 = 10.
  EXPECT_EQ(efio_Seek(file, -2, 1, &err), 4);
  EXPECT_EQ(efio_Seek(file, -2, 2, &err), 10);
  // The next read delivers only two bytes and no terminator, so the zeros set here are what ends
  // the string "ab".
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(efio_ReadSeq(file, buffer, 8, &err), 2); // short read at end of file
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(efio_Seek(file, 0, 0, &err), 0);
  EXPECT_EQ(efio_Fgetc(file), '0');
  EXPECT_EQ(efio_Flush(file, &err), 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_Close(file, &err), 0);
  EXPECT_EQ(err, nullptr);
  // Asked by path after the close, when all buffered bytes have reached the file. Twelve bytes
  // were appended, and the direct write replaced two of them without adding any.
  EXPECT_EQ(efio_FileSizeGet(path.c_str(), &err), 12);
}

TEST_F(EfioDir, OpenRejectsBadModesAndMissingFiles) {
  // A file that does exist, so that the refusals for its path can come only from the mode.
  const std::string existing = Write("x.txt", "x");
  // Code 1 stands for an empty path, 2 for a mode that is not accepted (a null one included), and
  // 3 for a file that could not be opened, be it missing or in a missing folder.
  struct Case {
    std::string path;
    const char *mode;
    int32_t code;
  } cases[] = {
      {"", "r", 1},
      {existing, "rw", 2},
      {existing, "r++", 2},
      {existing, "x", 2},
      {existing, nullptr, 2},
      {Path("missing.txt"), "r", 3},
      {Path("no/such/dir.txt"), "w", 3},
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(efio_Open(c.path.c_str(), c.mode, &err), nullptr) << c.path;
    ExpectReport(err, "efio_Open", c.code, c.path);
  }
  // The "b" may stand on either side of the "+". Only the opening is checked, so it does no harm
  // that "w" empties the file at the end.
  for (const char *mode : {"r", "rb", "r+b", "rb+", "a+", "w"}) {
    Eerr_ErrorReport *err = nullptr;
    FILE *file = efio_Open(existing.c_str(), mode, &err);
    ASSERT_NE(file, nullptr) << mode;
    efio_Close(file, &err);
  }
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efio_Close(nullptr, &err), -1);
  ExpectReport(err, "efio_Close", 1);
  EXPECT_EQ(efio_ReadSeq(nullptr, nullptr, 1, &err), -1);
  ExpectReport(err, "efio_ReadSeq", 1);
  // stdin serves as a valid stream, so the refusal is due to the origin: 3 is past the accepted 0,
  // 1 and 2.
  EXPECT_EQ(efio_Seek(stdin, 0, 3, &err), -1);
  ExpectReport(err, "efio_Seek", 1);
  // A null error slot drops the report.
  EXPECT_EQ(efio_Open(Path("missing").c_str(), "r", nullptr), nullptr);
}

TEST_F(EfioDir, LinesScanningAndEndOfFile) {
  const std::string path = Write("lines.txt", "12 2.5\nX\nlast");
  Eerr_ErrorReport *err = nullptr;
  FILE *file = efio_Open(path.c_str(), "r", &err);
  ASSERT_NE(file, nullptr);
  int i = 0;
  double d = 0;
  // Scanning stops right after "2.5" and leaves the newline in the stream, which is why the first
  // efio_Fgets below returns "\n" alone.
  EXPECT_EQ(efio_Fscanf(file, "%d %lg", &i, &d), 2);
  EXPECT_EQ(i, 12);
  EXPECT_DOUBLE_EQ(d, 2.5);
  char line[32];
  EXPECT_STREQ(efio_Fgets(line, sizeof line, file, nullptr), "\n");
  EXPECT_STREQ(efio_Fgets(line, sizeof line, file, &err), "X\n");
  // A size of 3 leaves room for two characters and the terminator. The rest of "last" is not lost:
  // the next call continues with "st".
  EXPECT_STREQ(efio_Fgets(line, 3, file, &err), "la"); // cut to the buffer
  EXPECT_STREQ(efio_Fgets(line, sizeof line, file, &err), "st");
  EXPECT_EQ(efio_Fgets(line, sizeof line, file, &err), nullptr);
  EXPECT_EQ(err, nullptr); // end of file is not an error
  EXPECT_NE(efio_Feof(file), 0);
  EXPECT_EQ(efio_Fgetc(file), EOF);
  // A size of 0 has no room even for a terminator. The result is null as at end of file, but here
  // a report tells the two apart.
  EXPECT_EQ(efio_Fgets(line, 0, file, &err), nullptr);
  ExpectReport(err, "efio_Fgets", 1);
  efio_Close(file, nullptr);

  // The width in %5s limits the word to five characters and a terminator, well within line.
  EXPECT_EQ(efio_Sscanf("7 eight", "%d %5s", &i, line), 2);
  EXPECT_EQ(i, 7);
  EXPECT_STREQ(line, "eight");
  // Empty text, null text and a null stream all give EOF, not 0, which would mean that input was
  // there but did not match.
  EXPECT_EQ(efio_Sscanf("", "%d", &i), EOF);
  EXPECT_EQ(efio_Sscanf(nullptr, "%d", &i), EOF);
  EXPECT_EQ(efio_Fscanf(nullptr, "%d", &i), EOF);
}

TEST_F(EfioDir, PrintingGoesThroughTheSinkForStandardStreams) {
  // Has to exist before the first print, since it collects what goes to the sink from then on,
  // with standard output and standard error kept apart.
  taviron::testing::CapturedOutput output;
  EXPECT_EQ(efio_Printf("layer %s: %d\n", "Layer_1", 3), 17);
  // 2.25 has an exact binary form, so it lies halfway between 2.2 and 2.3 and is rounded to the
  // even digit. Width 5 makes that "  2.2", and the bar is the sixth character.
  EXPECT_EQ(efio_Fprintf(stdout, "%5.1f|", 2.25), 6);
  EXPECT_EQ(efio_Fprintf(stderr, "warning %d\n", 4), 10);
  EXPECT_EQ(efio_Flush(stdout, nullptr), 0);
  EXPECT_EQ(output.Out(), "layer Layer_1: 3\n  2.2|");
  EXPECT_EQ(output.Err(), "warning 4\n");

  const std::string path = Path("printed.txt");
  FILE *file = efio_Open(path.c_str(), "w", nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(efio_Fprintf(file, "%g\n", 0.5), 4);
  efio_Close(file, nullptr);
  EXPECT_EQ(taviron::testing::ReadText(path), "0.5\n");
  // 17 characters from efio_Printf and 6 from the first efio_Fprintf make 23. Output to an
  // ordinary file must not add to them.
  EXPECT_EQ(output.Out().size(), 23u); // nothing of the file went to the sink

  char buffer[32];
  EXPECT_EQ(efio_Sprintf(buffer, "r%d", 12), 3);
  EXPECT_STREQ(buffer, "r12");
  EXPECT_EQ(efio_Fprintf(nullptr, "x"), -1);
}

TEST_F(EfioDir, TextDetectionLooksAtTheStartAndKeepsThePosition) {
  // Bytes above 0x7f and a 0x1a count as text, while a NUL or an escape does not. The string with
  // the NUL is given its length of 5, because the constructor would otherwise stop at "ab". In the
  // last case the control byte sits at offset 5000, past the part that is examined.
  struct Case {
    std::string content;
    int32_t text;
  } cases[] = {
      {"", 1},
      {"Frame \"A\" {\n\tlayer 1;\r\n}\f", 1},
      {"caf\xe9 na\xefve", 1}, // Latin-1
      {"dos text\x1a", 1},
      {std::string("ab\0cd", 5), 0},
      {"escape \x1b[0m", 0},
      {std::string(5000, 'a') + '\x01', 1}, // only the first 4096 bytes count
  };
  for (const Case &c : cases) {
    const std::string path = Write("t.txt", c.content);
    FILE *file = efio_Open(path.c_str(), "rb", nullptr);
    ASSERT_NE(file, nullptr);
    // Moves the position off 0, so that a function which simply rewound the file would fail the
    // check below. The empty file has no byte to read and stays at 0.
    if (!c.content.empty()) efio_Fgetc(file);
    const int64_t before = efio_Tell(file);
    EXPECT_EQ(efio_IsFileAscii(file), c.text) << c.content.substr(0, 20);
    EXPECT_EQ(efio_Tell(file), before);
    efio_Close(file, nullptr);
  }
  EXPECT_EQ(efio_IsFileAscii(nullptr), 0);
}

TEST_F(EfioDir, TaggedDataReadsKeyValueLines) {
  // One file with the awkward cases together: a comment, a blank line, spaces around key and
  // value, a CR before the newline, an empty value, a key given twice and a last line without a
  // newline. For the repeated "name" the first line wins.
  const std::string tag = Write("fmt.tag",
                                "# importer description\n"
                                "name: Example Format\n"
                                "\n"
                                "  Command :  importexample -x  \r\n"
                                "titlesupported: 1\n"
                                "input:\n"
                                "name: second wins not\n"
                                "inputtypedef: Example (*.ex1,*.ex2)");
  // An absent key and an empty value differ: "input" gives an empty string, "dllbandsubset" gives
  // null. Neither makes a report. Keys match without regard to case, as "command" and "COMMAND"
  // show.
  struct Case {
    const char *key, *value; // null: absent
  } cases[] = {
      {"name", "Example Format"},
      {"command", "importexample -x"},
      {"COMMAND", "importexample -x"},
      {"titlesupported", "1"},
      {"input", ""},
      {"inputtypedef", "Example (*.ex1,*.ex2)"},
      {"dllbandsubset", nullptr},
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    char *value = efio_GetTaggedData(tag.c_str(), c.key, 0, &err);
    EXPECT_EQ(err, nullptr) << c.key;
    // Take would turn a null into "<null>", so absent keys are compared as pointers instead.
    if (c.value) {
      EXPECT_EQ(Take(value), c.value) << c.key;
    } else {
      EXPECT_EQ(value, nullptr) << c.key;
    }
  }

  // Lines ended by CR alone are lines too: no value takes in the lines after it.
  const std::string crTag = Write("cr.tag", "# from elsewhere\rname: CR Format\rcommand: run\r\ninput:\r");
  for (const Case &c : {Case{"name", "CR Format"}, Case{"command", "run"}, Case{"input", ""}}) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Take(efio_GetTaggedData(crTag.c_str(), c.key, 0, &err)), c.value) << c.key;
    EXPECT_EQ(err, nullptr) << c.key;
  }

  // Code 5 stands for a NUL byte in the file, 6 for a line without a separator or without a key,
  // and 4 for a file of more than 1 MiB: (1 << 20) + 1 is 1048577 bytes. In the second entry the
  // wanted "name" comes before the bad line and the call still fails, so a faulty file yields no
  // value at all.
  struct Bad {
    std::string content;
    int32_t code;
  } bads[] = {
      {std::string("name: a\0b\n", 10), 5},
      {"name: fine\nno separator here\n", 6},
      {": value without key\n", 6},
      {std::string((1 << 20) + 1, 'a'), 4},
  };
  for (const Bad &b : bads) {
    const std::string path = Write("bad.tag", b.content);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(efio_GetTaggedData(path.c_str(), "name", 0, &err), nullptr);
    // Only the first 20 bytes go into the message, since one of the contents is over a million
    // characters long.
    ExpectReport(err, "efio_GetTaggedData", b.code, b.content.substr(0, 20));
  }
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efio_GetTaggedData(Path("missing.tag").c_str(), "name", 0, &err), nullptr);
  // Codes 2 and 1 separate a file that cannot be read from a missing argument.
  ExpectReport(err, "efio_GetTaggedData", 2);
  EXPECT_EQ(efio_GetTaggedData(tag.c_str(), nullptr, 0, &err), nullptr);
  ExpectReport(err, "efio_GetTaggedData", 1);
  // A pipe under the name is no tag file, refused at once: never waited on for a writer (the
  // reading runs in a child that an alarm ends should it wait).
  const std::string pipe = Path("pipe.tag");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    // The default action of SIGALRM ends the process, so a child stuck on the pipe does not return
    // 0 and the check on its status fails instead of hanging the run.
    alarm(30);
    Eerr_ErrorReport *childErr = nullptr;
    return !efio_GetTaggedData(pipe.c_str(), "name", 0, &childErr) && childErr && childErr->code == 2 ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

// ---- File system --------------------------------------------------------------------------

TEST_F(EfioDir, ExistenceDirectoriesAndAccess) {
  const std::string file = Write("f.txt", "abc");
  const std::string sub = MakeDir("sub");
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efio_FileExists(file.c_str(), &err), 1);
  EXPECT_EQ(efio_FileExists(sub.c_str(), &err), 1);
  EXPECT_EQ(efio_FileExists(Path("none").c_str(), &err), 0);
  // A path that goes on below a plain file fails in the system with ENOTDIR, not ENOENT. Both mean
  // that nothing is there, so the answer is 0 without a report.
  EXPECT_EQ(efio_FileExists((file + "/below").c_str(), &err), 0);
  EXPECT_EQ(err, nullptr);
  // The result is 0 as for a missing file, so only the report shows that the argument was bad.
  EXPECT_EQ(efio_FileExists(nullptr, &err), 0);
  ExpectReport(err, "efio_FileExists", 1);

  EXPECT_EQ(efio_IsDirectory(sub.c_str(), &err), 1);
  EXPECT_EQ(efio_IsDirectory(file.c_str(), &err), 0);
  EXPECT_EQ(err, nullptr);
  // Unlike efio_FileExists, a missing path is an error here: 0 without a report means that
  // something is there and is no directory.
  EXPECT_EQ(efio_IsDirectory(Path("none").c_str(), &err), 0);
  ExpectReport(err, "efio_IsDirectory", 2);

  // The mode bits are those of access(): 4 asks for reading and 6 for reading and writing. The 8
  // tried below lies outside them and is refused with code 1, before it can be mistaken for a
  // failed check.
  EXPECT_EQ(efio_Access(file.c_str(), 4, &err), 0);
  EXPECT_EQ(efio_Access(sub.c_str(), 6, &err), 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_Access(Path("none").c_str(), 4, &err), -1);
  ExpectReport(err, "efio_Access", 2);
  EXPECT_EQ(efio_Access(file.c_str(), 8, &err), -1);
  ExpectReport(err, "efio_Access", 1);

  char cwd[4096];
  // The result is the caller's own buffer, so there is nothing to free.
  EXPECT_EQ(efio_CurrentDirName(cwd, sizeof cwd, &err), cwd);
  EXPECT_EQ(err, nullptr);
  // One byte holds only the terminator, and even the shortest directory, "/", needs two.
  EXPECT_EQ(efio_CurrentDirName(cwd, 1, &err), nullptr);
  ExpectReport(err, "efio_CurrentDirName", 2);
}

TEST_F(EfioDir, MakingDirectoriesAndFiles) {
  Eerr_ErrorReport *err = nullptr;
  const std::string info = Path("info");
  EXPECT_EQ(efio_MakeDir(info.c_str(), 0777, &err), 0);
  // The result is the errno value itself. For a directory that is already there EEXIST comes
  // without a report, while a plain file under the name, tried below, gives the same value with a
  // report. The number alone does not tell the two apart.
  EXPECT_EQ(efio_MakeDir(info.c_str(), 0777, &err), EEXIST);
  EXPECT_EQ(err, nullptr);
  const std::string file = Write("plain", "x");
  EXPECT_EQ(efio_MakeDir(file.c_str(), 0777, &err), EEXIST);
  ExpectReport(err, "efio_MakeDir", 2);
  // Only the last part of the path is made. The folder "a" is missing, hence ENOENT.
  EXPECT_EQ(efio_MakeDir(Path("a/b").c_str(), 0777, &err), ENOENT);
  ExpectReport(err, "efio_MakeDir", 2);

  // Here a directory that already exists counts as success, in contrast to efio_MakeDir. A plain
  // file under the name is still a failure.
  EXPECT_EQ(efio_MaybeMakeDir(info.c_str(), &err), 0);
  EXPECT_EQ(efio_MaybeMakeDir(Path("prefs").c_str(), &err), 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_IsDirectory(Path("prefs").c_str(), nullptr), 1);
  EXPECT_EQ(efio_MaybeMakeDir(file.c_str(), &err), -1);
  ExpectReport(err, "efio_MaybeMakeDir", 1);

  // Create makes an empty file and leaves an existing one as it is.
  const std::string arc = info + "/arc.dir";
  EXPECT_EQ(efio_Create(arc.c_str(), 0666, &err), 0);
  EXPECT_EQ(efio_FileSizeGet(arc.c_str(), &err), 0);
  const std::string kept = Write("kept", "content");
  EXPECT_EQ(efio_Create(kept.c_str(), 0666, &err), 0);
  // "content" has 7 bytes, so the size shows that the file was not truncated.
  EXPECT_EQ(efio_FileSizeGet(kept.c_str(), &err), 7);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_Create(Path("a/b").c_str(), 0666, &err), -1);
  ExpectReport(err, "efio_Create", 2);
  // A file that stands is left as it is also when this user may not write it (a read-only
  // coverage): made already, it is no failure. A missing one in a folder the user may not write
  // in still fails. (As root the call runs as another user, who may pass the folder but not write.)
  const std::string readOnly = Write("readonly", "kept");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  // Runs in a child because the change of user cannot be undone and would otherwise stay with the
  // whole test program. The results tell the steps apart: 2 for a failed change of user, 3 for the
  // existing file, 4 for the missing one.
  const taviron::testing::ChildRun asUser = taviron::testing::RunInChild([&] {
    // Root passes permission checks, so the modes set above would prove nothing. The group is
    // changed first, since the process may no longer change it once it has given up root.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    if (access(readOnly.c_str(), F_OK) != 0) return 0; // a folder above out of this user's reach
    Eerr_ErrorReport *childErr = nullptr;
    if (efio_Create(readOnly.c_str(), 0666, &childErr) != 0 || childErr) return 3;
    if (efio_Create(Path("new").c_str(), 0666, &childErr) != -1 || !childErr || childErr->code != 2) return 4;
    return 0;
  });
  // Write permission has to come back before the pipe below can be made in this folder and before
  // the fixture can remove it. It is done ahead of the checks, so that it happens whatever they
  // find.
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(asUser.status, 0);
  EXPECT_EQ(taviron::testing::ReadText(readOnly), "kept");
  // A pipe under the name that nobody reads is reported at once and stays, never waited on for a
  // reader (the call runs in a child that an alarm ends should it wait).
  const std::string pipe = Path("arc.pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    alarm(30);
    Eerr_ErrorReport *childErr = nullptr;
    return efio_Create(pipe.c_str(), 0666, &childErr) == -1 && childErr && childErr->code == 2 ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  struct stat status {};
  // The failed call must neither have removed the pipe nor have put a regular file in its place.
  EXPECT_TRUE(stat(pipe.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
}

// Writers that make the folder they write into when it is missing, at the same time: the one
// whose mkdir comes second finds the folder there, which is what it asked for.
TEST_F(EfioDir, MaybeMakeDirOfAFolderMadeMeanwhileSucceeds) {
  // One round may happen to run the threads one after the other, so twenty rounds, each with a new
  // folder name, give the race more chances to occur.
  constexpr int kRounds = 20, kThreads = 4;
  std::atomic<int> failures{0};
  for (int round = 0; round < kRounds; ++round) {
    const std::string folder = Path("made" + std::to_string(round));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        ++ready;
        // Spins until all the threads have started, so that the calls to efio_MaybeMakeDir fall as
        // close together as possible.
        while (ready.load() < kThreads) {
        }
        // Each thread has its own slot, as a shared one would itself be a data race.
        taviron::testing::ErrorSlot err;
        if (efio_MaybeMakeDir(folder.c_str(), &err) != 0 || err) ++failures;
      });
    // The threads hold references to ready and folder, which end with the round, so all of them
    // must be joined before that. It also makes sure the folder is checked after the last call.
    for (std::thread &thread : threads) thread.join();
    ASSERT_EQ(efio_IsDirectory(folder.c_str(), nullptr), 1);
  }
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(EfioDir, RenameDeleteStatChmodAndTimes) {
  Eerr_ErrorReport *err = nullptr;
  const std::string a = Write("a", "12345");
  const std::string b = Path("b");
  EXPECT_EQ(efio_FileNameChange(a.c_str(), b.c_str(), 0, &err), 0);
  EXPECT_EQ(efio_FileExists(a.c_str(), nullptr), 0);
  EXPECT_EQ(efio_Chmod(b.c_str(), 0640, &err), 0);
  // The first time is the access time, the second the modification time. They differ so that a
  // mix-up would show in the mtime read below.
  EXPECT_EQ(efio_SetModTime(b.c_str(), 1000000000, 1234567890, &err), 0);
  // The start values differ from what is expected, so an output that efio_Stat fails to fill is
  // noticed.
  int32_t mode = 0, user = -1, group = -1;
  int64_t size = 0, mtime = 0;
  EXPECT_EQ(efio_Stat(b.c_str(), &mode, &user, &group, &size, &mtime, &err), 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_TRUE(S_ISREG(mode));
  // The mode also carries the file type, so the mask keeps the permission bits alone.
  EXPECT_EQ(mode & 07777, 0640);
  EXPECT_EQ(user, static_cast<int32_t>(getuid()));
  EXPECT_EQ(group, static_cast<int32_t>(getgid()));
  EXPECT_EQ(size, 5);
  EXPECT_EQ(mtime, 1234567890);
  // Each output may be null when the caller has no use for it.
  EXPECT_EQ(efio_Stat(b.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &err), 0);

  EXPECT_EQ(efio_FileUnlink(b.c_str(), &err), 0);
  EXPECT_EQ(err, nullptr);
  // The file is gone from here on, and the calls that follow use its name to show how each one
  // reports a missing file.
  EXPECT_EQ(efio_FileUnlink(b.c_str(), &err), -1);
  ExpectReport(err, "efio_FileUnlink", 2);
  EXPECT_EQ(efio_FileUnlink(b.c_str(), nullptr), -1); // null slot accepted
  EXPECT_EQ(efio_FileNameChange(b.c_str(), a.c_str(), 0, &err), -1);
  ExpectReport(err, "efio_FileNameChange", 2);
  EXPECT_EQ(efio_Stat(b.c_str(), &mode, nullptr, nullptr, nullptr, nullptr, &err), -1);
  ExpectReport(err, "efio_Stat", 2);
  // efio_FileSizeGet works through efio_Stat, so two reports come back: its own on top and that of
  // efio_Stat in next. The lower one is read first, because ExpectReport frees the chain.
  EXPECT_EQ(efio_FileSizeGet(b.c_str(), &err), -1);
  ASSERT_NE(err, nullptr);
  ASSERT_NE(err->next, nullptr);
  EXPECT_STREQ(err->next->reporter, "efio_Stat");
  ExpectReport(err, "efio_FileSizeGet", 1);
  EXPECT_EQ(efio_Chmod(b.c_str(), 0600, &err), -1);
  ExpectReport(err, "efio_Chmod", 2);
  EXPECT_EQ(efio_SetModTime(b.c_str(), 0, 0, &err), -1);
  ExpectReport(err, "efio_SetModTime", 2);
}

TEST_F(EfioDir, DirectoryListingStepsThroughMatchingNames) {
  // Created out of order, so the sorted result below cannot come from the order of creation.
  // "d.SAF" shows that the pattern is matched with regard to case, and "sub.saf" that directories
  // are listed as well.
  for (const char *name : {"b.saf", "a.saf", "c.txt", "d.SAF"}) Write(name, "");
  MakeDir("sub.saf");
  const std::string pattern = dir_ + "/*.saf";
  std::vector<std::string> names;
  Eerr_ErrorReport *err = nullptr;
  char *name = nullptr;
  // A null handle starts the listing, and the handle returned is passed back for each further
  // name. At the end the function returns null and sets name to null, and the handle needs no
  // further call. Each name belongs to the caller, so Take frees it.
  for (Efio_Listing *h = efio_NextFilename(pattern.c_str(), &name, nullptr, &err); h;
       h = efio_NextFilename(pattern.c_str(), &name, h, &err))
    names.push_back(Take(name));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"a.saf", "b.saf", "sub.saf"}));

  // "*" lists everything, "." and ".." included.
  names.clear();
  const std::string all = dir_ + "/*";
  for (Efio_Listing *h = efio_NextFilename(all.c_str(), &name, nullptr, &err); h;
       h = efio_NextFilename(all.c_str(), &name, h, &err))
    names.push_back(Take(name));
  // Five entries made above, of which one is a directory, plus "." and "..".
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");

  // A caller that stops early ends the listing with a null pattern (else the leak checker of the
  // sanitizer build reports the listing).
  Efio_Listing *h = efio_NextFilename(all.c_str(), &name, nullptr, &err);
  ASSERT_NE(h, nullptr);
  // The name and the listing are separate: ending the listing does not free a name already handed
  // out.
  emsc_HeapFree(name);
  EXPECT_EQ(efio_NextFilename(nullptr, &name, h, &err), nullptr);
  EXPECT_EQ(err, nullptr);

  // A missing folder is taken as one with no matching names, so there is no report.
  EXPECT_EQ(efio_NextFilename((dir_ + "/missing/*").c_str(), &name, nullptr, &err), nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_NextFilename(pattern.c_str(), nullptr, nullptr, &err), nullptr);
  ExpectReport(err, "efio_NextFilename", 1);

  // A directory whose read fails part way is reported, not taken for one holding the names read.
  readsBeforeFailure = 2;
  // Two reads succeed and the third fails. That the very first call already reports it shows that
  // the directory is read through before any name is handed out, as sorting requires.
  EXPECT_EQ(efio_NextFilename(all.c_str(), &name, nullptr, &err), nullptr);
  // Turns the countdown off even if the call read fewer entries than planned. Otherwise the
  // failure would hit a later, unrelated directory read.
  readsBeforeFailure = -1;
  EXPECT_EQ(name, nullptr);
  ExpectReport(err, "efio_NextFilename", 3);

  // Memory running out while the names are read leaves neither the listing nor the directory open.
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    // Returns false for a call that failed and true once it got through. In the second case the
    // name is freed and the listing ended, so that a leak can only come from a failed call.
    Efio_Listing *first = efio_NextFilename(pattern.c_str(), &name, nullptr, e);
    if (!first) return false;
    emsc_HeapFree(name);
    return efio_NextFilename(nullptr, &name, first, nullptr) == nullptr;
  });
}

TEST_F(EfioDir, CoverageDirectoriesAreKnownByTheirMarkers) {
  const std::string cover = MakeDir("roads");
  // The marker file is empty: its presence as a file decides, not its content.
  Write(std::string("roads/") + EFIO_ARC_COVER_MARKER, "");
  const std::string vpf = MakeDir("libref");
  Write(std::string("libref/") + EFIO_VPF_COVERAGE_MARKER, "");
  const std::string empty = MakeDir("empty");
  MakeDir("fake");
  MakeDir(std::string("fake/") + EFIO_ARC_COVER_MARKER); // a directory is not a marker
  const std::string file = Write("roads.shp", "");
  struct Case {
    std::string path;
    int32_t arc, vpf;
  } cases[] = {
      {cover, 1, 0}, {vpf, 0, 1}, {empty, 0, 0}, {Path("fake"), 0, 0},
      {file, 0, 0},  {Path("none"), 0, 0},
  };
  // Both questions are put to every path. A missing path, a plain file and a folder without a
  // marker are all a plain "no" without a report; only a null path is an error.
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(efio_FileIsArcCover(c.path.c_str(), &err), c.arc) << c.path;
    EXPECT_EQ(efio_FileIsVpfCoverage(c.path.c_str(), &err), c.vpf) << c.path;
    EXPECT_EQ(err, nullptr);
  }
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efio_FileIsArcCover(nullptr, &err), 0);
  ExpectReport(err, "efio_FileIsArcCover", 1);
}

// ---- Search lists -------------------------------------------------------------------------

TEST(EfioSearchList, SplitsExpandsAndFallsBackToTheDefault) {
  ScopedEnv home("TV_SL_HOME", "/opt/tv");
  // An unset variable gives the default list, but one set to an empty string gives an empty list.
  // Both ";" and ":" separate, and empty parts are dropped, so "/a;;/b:" gives two folders. A ":"
  // after a single letter stays part of the name when a slash or backslash follows, or at the end
  // of the text: "D:\data:c:" gives "D:\data" and "c:". An unset variable inside a part expands to
  // nothing, hence "/y".
  struct Case {
    const char *value; // null: unset
    const char *defaultList;
    std::vector<std::string> directories;
  } cases[] = {
      {nullptr, ".;./bin", {".", "./bin"}},
      {nullptr, ".:$TV_SL_HOME/etc/fonts", {".", "/opt/tv/etc/fonts"}},
      {nullptr, nullptr, {}},
      {"", ".", {}},
      {"/a;;/b:", ".", {"/a", "/b"}},
      {"${TV_SL_HOME}/x;$TV_SL_UNSET/y", ".", {"/opt/tv/x", "/y"}},
      {"C:/prog;D:\\data:c:", ".", {"C:/prog", "D:\\data", "c:"}},
      {"a:b", ".", {"a", "b"}}, // not a drive: no separator after the ":"
  };
  for (const Case &c : cases) {
    ScopedEnv value("TV_SL_PATH", c.value);
    Eerr_ErrorReport *err = nullptr;
    Efio_SearchList *list = efio_CreateSLFromEnv(0, "TV_SL_PATH", c.defaultList, &err);
    // With neither a value nor a default the result is still a list, with a count of 0. Null is
    // kept for errors.
    ASSERT_NE(list, nullptr) << (c.value ? c.value : c.defaultList ? c.defaultList : "-");
    EXPECT_EQ(err, nullptr);
    std::vector<std::string> got(list->directories, list->directories + list->count);
    EXPECT_EQ(got, c.directories) << (c.value ? c.value : c.defaultList ? c.defaultList : "-");
    efio_FreeSL(list);
  }
  efio_FreeSL(nullptr);

  // The value names its own variable, so its expansion could never end. It is refused, and no
  // partial list with "x" comes back.
  ScopedEnv loop("TV_SL_PATH", "x;$TV_SL_PATH");
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efio_CreateSLFromEnv(0, "TV_SL_PATH", ".", &err), nullptr);
  ASSERT_NE(err, nullptr);
  ASSERT_NE(err->next, nullptr); // the expansion's own report is chained
  ExpectReport(err, "efio_CreateSLFromEnv", 2);
  EXPECT_EQ(efio_CreateSLFromEnv(0, nullptr, ".", &err), nullptr);
  ExpectReport(err, "efio_CreateSLFromEnv", 1);
}

TEST(EfioSearchList, CreateSurvivesEveryAllocationFailure) {
  ScopedEnv value("TV_SL_PATH", "/a;/b;/c");
  const auto counts = taviron::testing::SweepAllocationFailures(
      [](Eerr_ErrorReport **err, taviron::testing::Failing kind) {
        Efio_SearchList *list = efio_CreateSLFromEnv(0, "TV_SL_PATH", ".", err);
        if (!list) {
          // The report with code 3 is demanded only when the failure hit the heap. For the other
          // kinds it is enough that no list came back.
          if (kind == taviron::testing::Failing::Heap) {
            EXPECT_TRUE(taviron::testing::Reported(*err, "efio_CreateSLFromEnv", 3));
          }
          return false;
        }
        EXPECT_EQ(list->count, 3);
        efio_FreeSL(list);
        return true;
      });
  EXPECT_LT(counts.heap, 20);
}

TEST_F(EfioDir, SearchListFindsAndOpensInListOrder) {
  // "style.stl" is put into both folders and "font.fdb" into the second alone, with contents that
  // tell which copy was opened.
  const std::string first = MakeDir("first"), second = MakeDir("second");
  Write("second/font.fdb", "2");
  Write("first/style.stl", "1");
  Write("second/style.stl", "2");
  MakeDir("first/adir");
  ScopedEnv value("TV_SL_PATH", (first + ":" + second).c_str());
  Efio_SearchList *list = efio_CreateSLFromEnv(0, "TV_SL_PATH", ".", nullptr);
  ASSERT_NE(list, nullptr);

  Eerr_ErrorReport *err = nullptr;
  // Both folders hold this name, and the earlier one in the list wins.
  EXPECT_EQ(Take(efio_Which(list, "style.stl", &err)), first + "/style.stl");
  EXPECT_EQ(Take(efio_Which(list, "font.fdb", &err)), second + "/font.fdb");
  // An absolute name is not joined to the folders of the list; it comes back as it was given.
  const std::string absolute = first + "/style.stl";
  EXPECT_EQ(Take(efio_Which(list, absolute.c_str(), &err)), absolute);
  // Not finding a name is an ordinary answer for efio_Which, so there is no report.
  // efio_SearchListOpen reports the same case with code 2.
  EXPECT_EQ(efio_Which(list, "none", &err), nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_Which(nullptr, "none", &err), nullptr);
  ExpectReport(err, "efio_Which", 1);

  FILE *file = efio_SearchListOpen(list, "font.fdb", "r", 0, &err);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(efio_Fgetc(file), '2');
  efio_Close(file, nullptr);
  file = efio_SearchListOpen(list, absolute.c_str(), "r", 0, &err);
  ASSERT_NE(file, nullptr);
  efio_Close(file, nullptr);
  EXPECT_EQ(err, nullptr);

  // Not found and found-but-unopenable are told apart by the code.
  EXPECT_EQ(efio_SearchListOpen(list, "missing.fdb", "r", 0, &err), nullptr);
  ExpectReport(err, "efio_SearchListOpen", 2);
  // "adir" is a directory, so it is found but cannot be opened for writing. The reason from
  // efio_Open is chained under the report with code 3.
  EXPECT_EQ(efio_SearchListOpen(list, "adir", "w", 0, &err), nullptr);
  ASSERT_NE(err, nullptr);
  ASSERT_NE(err->next, nullptr);
  EXPECT_STREQ(err->next->reporter, "efio_Open");
  ExpectReport(err, "efio_SearchListOpen", 3);
  efio_FreeSL(list);

  // A list whose count claims folders it holds no array for has no folder to look in, and frees
  // its record alone.
  list = static_cast<Efio_SearchList *>(emsc_HeapMalloc(sizeof(Efio_SearchList)));
  ASSERT_NE(list, nullptr);
  list->count = 2;
  EXPECT_EQ(efio_Which(list, "style.stl", &err), nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efio_SearchListOpen(list, "style.stl", "r", 0, &err), nullptr);
  ExpectReport(err, "efio_SearchListOpen", 2);
  efio_FreeSL(list);
}

// A relative name is looked up inside each folder of the list: a ".." part finds nothing there.
// Links the folder holds are followed (a font folder may link to the system's fonts). A stored
// name is corrected only to an entry of a default folder.
TEST_F(EfioDir, NamesStayInsideTheFoldersTheyAreLookedUpIn) {
  // The files outside the list folder are real: "../secret.stl" and "../outside/secret.stl" would
  // both lead to an existing file. A null result therefore shows that the name was refused and not
  // that nothing was there.
  const std::string list = MakeDir("list"), outside = MakeDir("outside");
  MakeDir("list/sub");
  Write("list/sub/inner.stl", "in");
  Write("outside/secret.stl", "out");
  Write("secret.stl", "out");
  ASSERT_EQ(symlink((outside + "/secret.stl").c_str(), (list + "/linked.stl").c_str()), 0);
  ScopedEnv value("TV_SL_PATH", list.c_str());
  Efio_SearchList *found = efio_CreateSLFromEnv(0, "TV_SL_PATH", ".", nullptr);
  ASSERT_NE(found, nullptr);
  Eerr_ErrorReport *err = nullptr;
  for (const char *name : {"../secret.stl", "sub/../../secret.stl", "../outside/secret.stl", "./../secret.stl"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(efio_Which(found, name, &err), nullptr);
    // A name that leads out of the folder gets the same code 2 as one that is not found.
    EXPECT_EQ(efio_SearchListOpen(found, name, "r", 0, &err), nullptr);
    ExpectReport(err, "efio_SearchListOpen", 2);
  }
  EXPECT_EQ(Take(efio_Which(found, "sub/inner.stl", &err)), list + "/sub/inner.stl");
  EXPECT_EQ(Take(efio_Which(found, "linked.stl", &err)), list + "/linked.stl");
  EXPECT_EQ(err, nullptr);
  efio_FreeSL(found);

  // Default folders and remembered corrections outlive a single test, so both are cleared before
  // they are used here and again at the end. Otherwise a later test could be offered folders that
  // no longer exist.
  efio_FileNameVerifyAddDefaultPath(nullptr, &err);
  efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, &err);
  EXPECT_EQ(efio_FileNameVerifyAddDefaultPath((list + "/sub").c_str(), &err), 0);
  // The last part of each name is "..", which joined to the default folder would give its parent,
  // a path that does exist. The stored name must stay as it is, whichever slash it uses.
  for (const char *stored : {"/old/..", "C:\\old\\.."}) {
    SCOPED_TRACE(stored);
    char *name = estr_Duplicate(stored);
    EXPECT_EQ(efio_FileNameCorrect(&name, nullptr, nullptr, nullptr, &err), 0);
    EXPECT_EQ(Take(name), stored);
  }
  char *name = estr_Duplicate("/old/inner.stl");
  // Only the last part, "inner.stl", is looked up in the default folder. The call replaces the
  // string behind the pointer, and the new one is the caller's to free.
  EXPECT_EQ(efio_FileNameCorrect(&name, nullptr, nullptr, nullptr, &err), 1);
  EXPECT_EQ(Take(name), list + "/sub/inner.stl");
  EXPECT_EQ(err, nullptr);
  efio_FileNameVerifyAddDefaultPath(nullptr, &err);
  efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, &err);
}

TEST_F(EfioDir, GeneratedFileListsMatchPatternsAndSharedObjects) {
  const std::string one = MakeDir("one"), two = MakeDir("two");
  // Written out of order to show that the names come back sorted within each folder. "x.so.1"
  // checks that ".so" counts only at the end of a name.
  for (const char *name : {"one/b.dll", "one/a.so", "one/c.txt", "one/x.so.1", "two/a.dll",
                           "two/f.tag"})
    Write(name, "");
  MakeDir("one/d.dll"); // directories are not listed
  ScopedEnv value("TV_SL_ONE", one.c_str());
  // One text with an environment variable, a plain folder and a missing one. The missing folder is
  // passed over and does not spoil the rest.
  const std::string text = "$TV_SL_ONE;" + two + ";" + Path("missing");
  // A ".dll" pattern also finds shared objects: "a.so" is matched as if it were "a.dll", so it
  // fits both "*.dll" and "a.dll", and is returned under its real name. Folders come in the order
  // of the text.
  struct Case {
    const char *pattern;
    std::vector<std::string> files;
  } cases[] = {
      {"*.dll", {one + "/a.so", one + "/b.dll", two + "/a.dll"}},
      {"a.dll", {one + "/a.so", two + "/a.dll"}},
      {"*.tag", {two + "/f.tag"}},
      {"?.txt", {one + "/c.txt"}},
      {"*.fdb", {}},
  };
  for (const Case &c : cases) {
    Estr_StringList *list = efio_SearchListGenerateAndIdentifyFiles(text.c_str(), c.pattern);
    std::vector<std::string> got;
    // For no match the list is null. Its count is then 0, so the loop does not touch
    // list->strings.
    for (int32_t i = 0; i < estr_StringListCount(list); ++i) got.push_back(list->strings[i]);
    EXPECT_EQ(got, c.files) << c.pattern;
    if (c.files.empty()) {
      EXPECT_EQ(list, nullptr);
    }
    estr_StringListDelete(list, nullptr);
  }
  // A folder whose read fails part way is passed over as one that cannot be read, not listed in part.
  readsBeforeFailure = 6; // of seven entries: one at least of a.so and b.dll read
  Estr_StringList *list = efio_SearchListGenerateAndIdentifyFiles(text.c_str(), "*.dll");
  readsBeforeFailure = -1;
  std::vector<std::string> got;
  for (int32_t i = 0; i < estr_StringListCount(list); ++i) got.push_back(list->strings[i]);
  // The sixth successful read leaves the count at 0 and the seventh fails, which drops folder
  // "one" as a whole. The countdown is off after that, so "two" is read normally.
  EXPECT_EQ(got, (std::vector<std::string>{two + "/a.dll"}));
  estr_StringListDelete(list, nullptr);
  ScopedEnv loop("TV_SL_LOOP", "$TV_SL_LOOP");
  EXPECT_EQ(efio_SearchListGenerateAndIdentifyFiles("$TV_SL_LOOP", "*"), nullptr);
  EXPECT_EQ(efio_SearchListGenerateAndIdentifyFiles(nullptr, "*"), nullptr);
  // Memory that runs out on the way (the heap, or a name or listing of a later folder) gives null
  // and leaves none of the list made so far behind.
  taviron::testing::SweepOptions options;
  // The function has no error slot, so there is no report the sweep could ask for.
  options.reports = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        Estr_StringList *list = efio_SearchListGenerateAndIdentifyFiles(text.c_str(), "*.dll");
        const int32_t count = estr_StringListCount(list);
        estr_StringListDelete(list, nullptr);
        // The full result is "a.so" and "b.dll" from the first folder and "a.dll" from the second.
        // A shorter list would be a partial result and does not count as success.
        return count == 3;
      },
      options);
}

// ---- Temporary names ----------------------------------------------------------------------

// A temporary name is one entry of its directory: made from a long prefix (a writer's "." and the
// long name of the file it replaces) it stays within the longest name the directory takes, with
// room for a journal's "-journal" after it, by a shorter prefix, cut between UTF-8 characters.
TEST_F(EfioDir, TemporaryNamesOfLongPrefixesFitOneNameOfTheDirectory) {
  // The limit is asked from the file system that holds the folder, as it can differ from one to
  // another.
  const std::size_t limit = static_cast<std::size_t>(pathconf(dir_.c_str(), _PC_NAME_MAX));
  std::string accented;
  while (accented.size() < 300) accented += "\xc3\xa9";
  struct Case {
    const char *what;
    std::string prefix;
  } cases[] = {
      {"a short prefix", ".short"},
      {"a prefix as long as a name", std::string(limit, 'p')},
      {"a writer's prefix of a long name", "." + std::string(limit - 15, 'n')},
      {"a prefix longer than a name", std::string(2 * limit, 'p')},
      {"two-byte characters", accented},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eerr_ErrorReport *err = nullptr;
    const std::string name = Take(efio_TempName(dir_.c_str(), c.prefix.c_str(), &err));
    ASSERT_EQ(nullptr, err);
    ASSERT_EQ(0u, name.rfind(dir_ + "/", 0)) << name;
    const std::string entry = name.substr(dir_.size() + 1);
    // "-journal" takes 8 bytes, so with a limit of 255 the entry may have at most 247.
    EXPECT_LE(entry.size() + std::strlen("-journal"), limit);
    // This mark follows the prefix, so its position is the number of prefix bytes that were kept.
    const std::size_t kept = entry.find(".taviron-");
    ASSERT_NE(std::string::npos, kept) << entry;
    EXPECT_EQ(c.prefix.substr(0, kept), entry.substr(0, kept));
    // 48 bytes are allowed for what follows the prefix. With a limit of 255, a prefix of up to 206
    // bytes must be kept whole.
    if (c.prefix.size() + 48 < limit) {
      EXPECT_EQ(c.prefix.size(), kept);
    }
    // Each character here is two bytes long, so an odd count would mean that one was cut in half.
    if (c.prefix == accented) {
      EXPECT_EQ(0u, kept % 2);
    }
    // Creates both files, so that the file system itself confirms the lengths. O_EXCL makes the
    // call fail if the name was already taken.
    for (const std::string &made : {name, name + "-journal"}) {
      const int fd = open(made.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      EXPECT_LE(0, fd) << made << ": " << std::strerror(errno);
      if (fd >= 0) close(fd);
    }
  }
}

TEST_F(EfioDir, TemporaryNamesAreFreshAndFollowTheTemporaryDirectory) {
  ScopedEnv tmpdir("TMPDIR", dir_.c_str());
  // Null drops any directory set earlier, so the default applies and is taken from the TMPDIR set
  // above.
  efio_DirectorySetTemporary(nullptr);
  const std::string stem = dir_ + "/ETRN" + std::to_string(getpid()) + "_";
  std::string previous;
  for (int i = 0; i < 3; ++i) {
    const std::string name = Take(efio_TempNameInTmpdir("ETRN"));
    EXPECT_EQ(name.rfind(stem, 0), 0u) << name;
    EXPECT_NE(name, previous);
    previous = name;
    Write(name.substr(dir_.size() + 1), ""); // taken names are skipped from now on
  }
  // A name that exists is never handed out: occupy the next few candidates.
  const std::string probe = Take(efio_TempNameInTmpdir("P"));
  // The counter is what follows the last underscore; the folder's path may contain others. If the
  // probe ends in 7, next is 8, the names 8 to 12 are occupied, and the fresh name must end in 13
  // or more.
  const size_t underscore = probe.rfind('_');
  const long next = std::stol(probe.substr(underscore + 1)) + 1;
  for (long k = next; k < next + 5; ++k)
    Write("P" + std::to_string(getpid()) + "_" + std::to_string(k), "");
  const std::string fresh = Take(efio_TempNameInTmpdir("P"));
  EXPECT_GE(std::stol(fresh.substr(fresh.rfind('_') + 1)), next + 5);

  Eerr_ErrorReport *err = nullptr;
  const std::string sub = MakeDir("sub");
  // The slash at the end of the folder is not doubled in the result.
  EXPECT_EQ(Take(efio_TempName((sub + "/").c_str(), "tmp", &err)).rfind(sub + "/tmp", 0), 0u);
  // A null folder means the temporary directory, and a null prefix is accepted too.
  EXPECT_EQ(Take(efio_TempName(nullptr, nullptr, &err)).rfind(dir_ + "/", 0), 0u);
  EXPECT_EQ(err, nullptr);
  const std::string file = Write("afile", "");
  EXPECT_EQ(efio_TempName(file.c_str(), "x", &err), nullptr);
  ExpectReport(err, "efio_TempName", 1);
  // A prefix names the start of an entry of the directory, never a path out of it.
  for (const char *prefix : {"../escape", "sub/x", "/abs", "x/"}) {
    EXPECT_EQ(efio_TempName(sub.c_str(), prefix, &err), nullptr) << prefix;
    ExpectReport(err, "efio_TempName", 4);
    EXPECT_EQ(efio_TempNameInTmpdir(prefix), nullptr) << prefix;
  }

  // Set returns the directory in effect before; null returns to the default.
  EXPECT_STREQ(efio_DirectorySetTemporary(sub.c_str()), dir_.c_str());
  EXPECT_EQ(Take(efio_TempNameInTmpdir("EFFT")).rfind(sub + "/EFFT", 0), 0u);
  // The returned pointer is used again after this call has changed the setting, so it must stay
  // valid across at least one further change. That allows a caller to save, switch and restore.
  const char *saved = efio_DirectorySetTemporary(nullptr);
  EXPECT_STREQ(saved, sub.c_str());
  EXPECT_STREQ(efio_DirectorySetTemporary(saved), dir_.c_str()); // the default, read and restored
  // An empty string returns to the default, as null does.
  EXPECT_STREQ(efio_DirectorySetTemporary(""), sub.c_str());
  {
    // Only TEMP is set here. The call returns the directory in effect before it, which is the
    // default, so the new value shows that the environment is read at that moment and not
    // remembered from earlier.
    ScopedEnv none("TMPDIR", nullptr), tmp("TMP", nullptr), temp("TEMP", "/var/tmp");
    EXPECT_STREQ(efio_DirectorySetTemporary(nullptr), "/var/tmp");
  }
  {
    // An empty TMPDIR counts as not set, and with none of the three variables left the default is
    // "/tmp".
    ScopedEnv none("TMPDIR", ""), tmp("TMP", nullptr), temp("TEMP", nullptr);
    EXPECT_STREQ(efio_DirectorySetTemporary(nullptr), "/tmp");
  }
}

// ---- File-name verification ---------------------------------------------------------------

namespace {
// Passed to Locate as its user data: it steers what the callback does and records what it was
// asked.
struct LocateLog {
  std::vector<std::string> asked;
  std::string answer; // the path to propose; "" proposes nothing
  bool fail = false;
};

// The return value is only a number, so the proposed path travels through the nested call to
// efio_FileNameVerify, which also gives 0 when that file does not exist. Each question is recorded
// as "name@context", with nothing after the "@" for a null context.
int32_t Locate(void *userData, const char *fileName, void *context, Eerr_ErrorReport **err) {
  auto *log = static_cast<LocateLog *>(userData);
  log->asked.push_back(std::string(fileName) + "@" + (context ? static_cast<const char *>(context) : ""));
  if (log->fail) {
    *err = eerr_CreateErrorReport("Locate", 9, EERR_FATAL, nullptr, "user cancelled");
    return 0;
  }
  return log->answer.empty() ? 0 : efio_FileNameVerify(log->answer.c_str(), nullptr, nullptr, 0, err);
}
} // namespace

TEST_F(EfioDir, FileNameCorrectionFindsMovedFiles) {
  const std::string moved = MakeDir("moved"), other = MakeDir("other");
  const std::string here = Write("here.img", "");
  Write("moved/a.img", "");
  Write("moved/b.img", "");
  Write("other/c.img", "");
  LocateLog log;
  // An array and not a literal, since the context is passed as a pointer to non-const data.
  char composition[] = "comp.map";
  Eerr_ErrorReport *err = nullptr;
  efio_FileNameVerifyAddDefaultPath(nullptr, &err);
  // A null name starts a new run: it clears the remembered corrections and sets the context that
  // the callback receives.
  efio_FileNameCorrect(nullptr, nullptr, nullptr, composition, &err);

  auto correct = [&](const std::string &original, Efio_LocateFunction callback) {
    char *name = estr_Duplicate(original.c_str());
    // The result is stored before Take reads name, because the call may replace the pointer.
    const int32_t changed = efio_FileNameCorrect(&name, &log, callback, nullptr, &err);
    return std::make_pair(changed, Take(name));
  };

  // A name that exists, the skip marker and an empty name are left alone.
  EXPECT_EQ(correct(here, Locate), std::make_pair(0, here));
  EXPECT_EQ(correct(EFIO_FILE_SKIPPED, Locate), std::make_pair(0, std::string(EFIO_FILE_SKIPPED)));
  EXPECT_EQ(correct("", Locate), std::make_pair(0, std::string()));
  EXPECT_TRUE(log.asked.empty());

  // Not found anywhere: unchanged, the callback asked with the base name and the run's context.
  EXPECT_EQ(correct("/old/place/a.img", Locate), std::make_pair(0, std::string("/old/place/a.img")));
  EXPECT_EQ(log.asked, std::vector<std::string>{"a.img@comp.map"});

  // Found in a default directory.
  EXPECT_EQ(efio_FileNameVerifyAddDefaultPath(moved.c_str(), &err), 0);
  // Adding a folder a second time succeeds as well.
  EXPECT_EQ(efio_FileNameVerifyAddDefaultPath(moved.c_str(), &err), 0); // kept once
  EXPECT_EQ(correct("/old/place/a.img", Locate), std::make_pair(1, moved + "/a.img"));
  // Still the one question from before: the default folders are searched first, and the callback
  // is asked only when they do not hold the file.
  EXPECT_EQ(log.asked.size(), 1u);

  // Found by the callback; the same name later in the run needs no second question.
  log.answer = other + "/c.img";
  EXPECT_EQ(correct("C:\\old\\c.img", Locate), std::make_pair(1, other + "/c.img"));
  log.answer.clear();
  // The callback has no answer any more, so the path can only come from the run's memory. The
  // count of 2 below confirms that it was not asked again.
  EXPECT_EQ(correct("C:\\old\\c.img", Locate), std::make_pair(1, other + "/c.img"));
  EXPECT_EQ(log.asked.size(), 2u);
  // A proposal that does not exist corrects nothing.
  log.answer = other + "/none.img";
  EXPECT_EQ(correct("/old/none.img", Locate), std::make_pair(0, std::string("/old/none.img")));
  EXPECT_EQ(err, nullptr);

  // The installed callback serves calls that pass none; a new run forgets the corrections.
  efio_FileNameVerify(nullptr, &log, Locate, 0, &err);
  efio_FileNameVerifyAddDefaultPath(nullptr, &err);
  // Starts a new run without a context, which is why the question recorded below is "c.img@" with
  // nothing after it.
  efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, &err);
  log.answer.clear();
  log.asked.clear();
  EXPECT_EQ(correct("C:\\old\\c.img", nullptr), std::make_pair(0, std::string("C:\\old\\c.img")));
  EXPECT_EQ(log.asked, std::vector<std::string>{"c.img@"});

  // A report of the callback is chained; the name stays.
  log.fail = true;
  // "b.img" does exist in the folder "moved", but the default folders were cleared above, so the
  // callback has to be asked.
  EXPECT_EQ(correct("/old/b.img", Locate), std::make_pair(0, std::string("/old/b.img")));
  ASSERT_NE(err, nullptr);
  ASSERT_NE(err->next, nullptr);
  EXPECT_STREQ(err->next->reporter, "Locate");
  ExpectReport(err, "efio_FileNameCorrect", 1);

  // Removes the installed callback and its pointer to log, which ends with this test.
  efio_FileNameVerify(nullptr, nullptr, nullptr, 0, &err);
  EXPECT_EQ(efio_FileNameVerify(here.c_str(), nullptr, nullptr, 0, &err), 1);
  EXPECT_EQ(efio_FileNameVerify(Path("none").c_str(), nullptr, nullptr, 0, &err), 0);
  EXPECT_EQ(err, nullptr);

  // Memory that runs out on the way (the corrected name, the run's record of it) leaves the name
  // as it was, and nothing on the heap.
  efio_FileNameVerifyAddDefaultPath(moved.c_str(), &err);
  char *name = nullptr;
  taviron::testing::SweepOptions options;
  // A success is remembered for the run, and the next attempt would then take another path through
  // the code. Each attempt therefore begins with a new run and a new copy of the name.
  options.prepare = [&] {
    efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, nullptr); // a new run each time
    name = estr_Duplicate("/old/place/b.img");
  };
  // Frees the name and drops the run's record of it, so that whatever is still on the heap
  // afterwards was lost by the call under test.
  options.finish = [&] {
    emsc_HeapFreeEx(&name);
    efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        if (efio_FileNameCorrect(&name, nullptr, nullptr, nullptr, e) == 1) return name == moved + "/b.img";
        EXPECT_STREQ(name, "/old/place/b.img");
        return false;
      },
      options);
  efio_FileNameVerifyAddDefaultPath(nullptr, &err);
}

TEST(EfioFileNameParse, PartsJoinInOrder) {
  // The directory keeps its final slash and the extension its dot, so the chosen parts can simply
  // be joined. The extension starts at the last dot of the last part: "x.tar.gz" gives ".gz", and
  // the dot in "d.dir/file" does not count. A dot at the start belongs to the stem, as in
  // ".profile".
  struct Case {
    const char *name;
    int32_t parts;
    const char *expected;
  } cases[] = {
      {"/data/img/x.img", EFIO_PART_DIRECTORY, "/data/img/"},
      {"/data/img/x.img", EFIO_PART_STEM, "x"},
      {"/data/img/x.img", EFIO_PART_EXTENSION, ".img"},
      {"/data/img/x.img", EFIO_PART_DIRECTORY | EFIO_PART_STEM, "/data/img/x"},
      {"/data/img/x.img", EFIO_PART_STEM | EFIO_PART_EXTENSION, "x.img"},
      {"x.tar.gz", EFIO_PART_EXTENSION, ".gz"},
      {"lib", EFIO_PART_EXTENSION, ""},
      {"lib", EFIO_PART_DIRECTORY, ""},
      {"d.dir/file", EFIO_PART_EXTENSION, ""},
      {"/home/.profile", EFIO_PART_STEM, ".profile"},
      {"C:\\a\\b.sty", EFIO_PART_DIRECTORY, "C:\\a\\"},
      // The folder entries "." and ".." have no extension.
      {"/a/..", EFIO_PART_EXTENSION, ""},
      {"/a/..", EFIO_PART_STEM, ".."},
      {"..", EFIO_PART_STEM | EFIO_PART_EXTENSION, ".."},
      {"a\\..", EFIO_PART_EXTENSION, ""},
      {"/a/.", EFIO_PART_EXTENSION, ""},
  };
  for (const Case &c : cases) {
    char out[EFIO_PATH_BUFFER_SIZE];
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(efio_FileNameParse(c.name, &err, c.parts, out, 0), 0) << c.name;
    EXPECT_STREQ(out, c.expected) << c.name << " " << c.parts;
    EXPECT_EQ(err, nullptr);
  }
  // Filled with "junk" to show that a failed call empties the buffer. "/long/directory/" needs 16
  // characters and a terminator, which is more than 8, and it is refused rather than cut.
  char small[8] = "junk";
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efio_FileNameParse("/long/directory/x", &err, EFIO_PART_DIRECTORY, small, 8), -1);
  EXPECT_STREQ(small, "");
  ExpectReport(err, "efio_FileNameParse", 3);
  EXPECT_EQ(efio_FileNameParse("x", &err, 4, small, 8), -1);
  ExpectReport(err, "efio_FileNameParse", 2);
  EXPECT_EQ(efio_FileNameParse("x", &err, EFIO_PART_STEM, nullptr, 8), -1);
  ExpectReport(err, "efio_FileNameParse", 1);
}

// ---- Descriptor sets and hooks --------------------------------------------------------------

TEST(EfioFdSet, SetsRefuseOutOfRangeDescriptorsAndSelectWorks) {
  Efio_FdSet *set = efio_NewFdSet();
  ASSERT_NE(set, nullptr);
  // A descriptor set has a fixed number of bits, so a number below 0 or from FD_SETSIZE on would
  // touch memory outside it. Setting such a number is refused, and asking for it gives 0.
  for (int32_t fd : {-1, FD_SETSIZE, FD_SETSIZE + 1000, INT32_MAX}) {
    EXPECT_EQ(efio_FD_SET(fd, set), -1) << fd;
    EXPECT_EQ(efio_FD_ISSET(fd, set), 0) << fd;
  }
  EXPECT_EQ(efio_FD_SET(0, set), 0);
  EXPECT_EQ(efio_FD_SET(FD_SETSIZE - 1, set), 0);
  EXPECT_EQ(efio_FD_ISSET(FD_SETSIZE - 1, set), 1);
  EXPECT_EQ(efio_FD_ISSET(1, set), 0);
  efio_FD_ZERO(set);
  EXPECT_EQ(efio_FD_ISSET(0, set), 0);
  EXPECT_EQ(efio_FD_SET(3, nullptr), -1);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Efio_FdSet *writable = efio_NewFdSet();
  efio_FD_SET(fds[0], set);
  // A timeout of zero makes select look once and return without waiting.
  struct timeval none = {0, 0};
  EXPECT_EQ(efio_Select(fds[0] + 1, set, nullptr, nullptr, &none), 0); // nothing to read yet
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The call above left only the ready descriptors in the set, which were none, so the read end
  // has to be entered again.
  efio_FD_SET(fds[0], set);
  efio_FD_SET(fds[1], writable);
  // The result counts ready descriptors over all sets: the read end has a byte waiting and the
  // write end has room, which makes 2.
  EXPECT_EQ(efio_Select(fds[1] + 1, set, writable, nullptr, &none), 2);
  EXPECT_EQ(efio_FD_ISSET(fds[0], set), 1);
  EXPECT_EQ(efio_FD_ISSET(fds[1], writable), 1);
  EXPECT_EQ(efio_Select(FD_SETSIZE + 1, set, nullptr, nullptr, &none), -1);
  close(fds[0]);
  close(fds[1]);
  // A set is a single heap block and is freed like any other.
  emsc_HeapFree(set);
  emsc_HeapFree(writable);
}

namespace {
// Stand for any functions of the two signatures. Only their addresses are compared, so the values
// they return do not matter.
int32_t LogA(int32_t, Eerr_ErrorReport **, const char *, va_list) { return 1; }
int32_t QueryA(const char *, int32_t) { return 6; }
} // namespace

// The first call of each pair expects null, so no hook may be installed beforehand, and the second
// puts null back for the tests that follow.
TEST(EfioHooks, SettersReturnTheOldFunction) {
  EXPECT_EQ(efio_SetLogFunction(LogA), nullptr);
  EXPECT_EQ(efio_SetLogFunction(nullptr), &LogA);
  EXPECT_EQ(efio_SetQueryFunction(QueryA), nullptr);
  EXPECT_EQ(efio_SetQueryFunction(nullptr), &QueryA);
}
