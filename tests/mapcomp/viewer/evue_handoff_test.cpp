// Hand-off files between the client and the viewer's own handler: lookup tables, functional-layer
// data and vector selections, written for the viewer or read (and deleted) for it; names the
// viewer gives that are not hand-off files are touched in no way.
#include "evue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "efio.h"
#include "emsc.h"
#include "esel.h"
#include "evue_handoff_internal.h"
#include "fake_viewer.h"
#include "taviron_testing.h"
#include "viewer_testing.h"

namespace {

namespace evue = taviron::evue;
using taviron::testing::ErrorSlot;
using taviron::testing::InProcessViewer;
using taviron::testing::ReadText;
using taviron::testing::Reported;
using taviron::testing::ViewerBytes;
using taviron::testing::WriteText;
using Bytes = ViewerBytes::Bytes;
using Messages = ViewerBytes::Messages;

// Reads the text that starts at a byte offset and ends at the first zero byte, so the message
// needs a terminator after that offset.
std::string TextAt(const Bytes &bytes, std::size_t at) { return reinterpret_cast<const char *>(&bytes[at]); }

bool Exists(const std::string &path) { return efio_FileExists(path.c_str(), nullptr) == 1; }

// A feedback reply of length bytes with the words and a text at its place.
Bytes Reply(int32_t length, const std::vector<std::pair<int32_t, int32_t>> &words, int32_t textAt = 0,
            const std::string &text = "") {
  // Starting from zeros means that a word not listed reads as 0 and that the space behind the text
  // is clear.
  Bytes bytes(static_cast<std::size_t>(length), 0);
  ViewerBytes::Put(bytes, 0, EVUE_OP_FEEDBACK);
  ViewerBytes::Put(bytes, 4, length);
  for (auto [at, value] : words) ViewerBytes::Put(bytes, static_cast<std::size_t>(at), value);
  // Offset 0 can stand for "no text" because the opcode is always there. The text and its
  // terminating zero must fit within length, as the copy does not check it.
  if (textAt) std::memcpy(&bytes[static_cast<std::size_t>(textAt)], text.c_str(), text.size() + 1);
  return bytes;
}

// Gives each test an in-process viewer with an open connection, and uses the test's folder as the
// temporary directory so that hand-off files can be found and counted there. A test plays the
// viewer by assigning script_, which receives each command and returns the replies.
class ViewerHandOff : public taviron::testing::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The former directory is kept so that TearDown can put it back, also for tests that switch to
    // a folder that does not exist.
    previous_ = efio_DirectorySetTemporary(dir_.str().c_str());
    // The lambda looks up script_ at every command instead of copying it, so a test can change the
    // viewer's behaviour after SetUp or halfway through.
    viewer_ = std::make_unique<InProcessViewer>([this](const Bytes &command) { return script_(command); });
    // This must follow the creation of the viewer, since without a session only the viewer's own
    // process can open a connection.
    connection_ = evue_Open(nullptr, nullptr);
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    // Taken down in reverse order: the connection is closed while its viewer still exists, and
    // only then is the temporary directory restored.
    evue_Close(connection_, nullptr);
    viewer_.reset();
    efio_DirectorySetTemporary(previous_);
    FolderTest::TearDown();
  }
  // A fresh hand-off name in the temporary directory (the folder).
  static std::string Fresh(const char *prefix) {
    // The returned name is heap memory owned by the caller, so it is copied into a string and
    // released here.
    char *name = efio_TempName(nullptr, prefix, nullptr);
    std::string text(name);
    emsc_HeapFree(name);
    return text;
  }
  std::function<Messages(const Bytes &)> script_ = [](const Bytes &) { return Messages{}; };
  std::unique_ptr<InProcessViewer> viewer_;
  Evue_Connection *connection_ = nullptr;
  const char *previous_ = nullptr;
};

TEST_F(ViewerHandOff, SetLutWritesItsTablesForTheViewer) {
  std::string seen;
  script_ = [&](const Bytes &command) {
    seen = ReadText(TextAt(command, 48)); // the viewer reads the file while it handles the command
    return Messages{};
  };
  const double a[2] = {1, 2.5}, b[1] = {-3}, d[3] = {0.125, 1e10, 7};
  // The third table has count 0 and is passed as null, which is allowed: only a count above zero
  // needs a table.
  const int32_t counts[4] = {2, 1, 0, 3};
  evue_LayerSetLUT(connection_, 11, 22, a, b, nullptr, d, counts);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  const Bytes &c = viewer_->commands[0];
  EXPECT_EQ(ViewerBytes::Get(c, 0), 1076);
  EXPECT_EQ(c.size(), 304u);
  EXPECT_EQ(ViewerBytes::Get(c, 8), 11);
  EXPECT_EQ(ViewerBytes::Get(c, 12), 22);
  // The four counts are packed into one decimal number to check them together: 2, 1, 0 and 3 give
  // 2103.
  EXPECT_EQ(ViewerBytes::Get(c, 16) * 1000 + ViewerBytes::Get(c, 20) * 100 + ViewerBytes::Get(c, 24) * 10 +
                ViewerBytes::Get(c, 28),
            2103);
  EXPECT_TRUE(evue::IsHandOffName(TextAt(c, 48).c_str(), EVUE_LUT_PREFIX)) << TextAt(c, 48);
  // The tables follow each other with one value per line and nothing between them: 1 and 2.5 from
  // a, -3 from b, none from the third, then the three of d. Only the counts in the command tell
  // where a table ends.
  EXPECT_EQ(seen, "1\n2.5\n-3\n0.125\n1e+10\n7\n");

  // Tables missing for their counts, or negative counts, are not sent.
  const int32_t missingTable[4] = {1, 0, 0, 0}, negative[4] = {0, -1, 0, 0};
  // The first call has count 1 for a null table, the second has count -1 for b. This function has
  // no error argument, so the unchanged number of commands is the only sign of the refusal.
  evue_LayerSetLUT(connection_, 11, 22, nullptr, b, nullptr, d, missingTable);
  evue_LayerSetLUT(connection_, 11, 22, a, b, nullptr, d, negative);
  EXPECT_EQ(viewer_->commands.size(), 1u);

  // A file that cannot be written is not sent.
  const std::string missing = Path("no such folder");
  efio_DirectorySetTemporary(missing.c_str());
  evue_LayerSetLUT(connection_, 11, 22, a, b, nullptr, d, counts);
  EXPECT_EQ(viewer_->commands.size(), 1u);
}

TEST_F(ViewerHandOff, GetLutReadsAndDeletesTheViewersFile) {
  std::string file;
  std::string content;
  script_ = [&](const Bytes &) {
    // Empty content means that the viewer names a file without writing it. The cases below use
    // this for a missing file and for files the test has put in place itself.
    if (!content.empty()) WriteText(file, content);
    // The counts 2, 0, 1 and 3 stand at offsets 16 to 28, the four further words at 32 to 44 and
    // the file name at 48.
    return Messages{Reply(304, {{16, 2}, {20, 0}, {24, 1}, {28, 3}, {32, 5}, {36, 6}, {40, 7}, {44, 8}}, 48, file)};
  };
  double *t[4] = {};
  int32_t counts[4] = {}, words[4] = {};
  auto get = [&](Eerr_ErrorReport **err) {
    // The outputs start as a non-null marker, so a null found afterwards must have been stored by
    // the call. The marker must never reach release, which is why that runs only after a
    // successful read.
    for (double *&table : t) table = reinterpret_cast<double *>(1);
    evue_LayerGetLUT(connection_, 11, &t[0], &t[1], &t[2], &t[3], counts, words, err);
  };
  auto release = [&] {
    for (double *table : t) emsc_HeapFree(table);
  };

  file = Fresh(EVUE_LUT_PREFIX);
  // Any white space separates values, blank lines included. With counts 2, 0, 1 and 3 the first
  // table takes 1 and 2.5, the second stays null, the third takes -3 and the fourth 400, 5 and 6.
  content = "1\n2.5\n\n  -3 4e2\n5\n6\n";
  ErrorSlot err;
  get(&err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 0), 1077);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 8), 11);
  EXPECT_EQ(counts[0] * 1000 + counts[1] * 100 + counts[2] * 10 + counts[3], 2013);
  EXPECT_EQ(words[0] * 1000 + words[1] * 100 + words[2] * 10 + words[3], 5678);
  ASSERT_NE(t[0], nullptr);
  EXPECT_EQ(t[0][0], 1);
  EXPECT_EQ(t[0][1], 2.5);
  EXPECT_EQ(t[1], nullptr);
  ASSERT_NE(t[2], nullptr);
  EXPECT_EQ(t[2][0], -3);
  ASSERT_NE(t[3], nullptr);
  EXPECT_EQ(t[3][0], 400);
  EXPECT_EQ(t[3][2], 6);
  // The client deletes the file once it has read it, as the viewer has handed it over for good.
  EXPECT_FALSE(Exists(file));
  release();

  // A missing file: no tables, nothing deleted, nothing reported.
  file = Fresh(EVUE_LUT_PREFIX);
  content.clear();
  get(&err);
  EXPECT_FALSE(err);
  for (double *table : t) EXPECT_EQ(table, nullptr);

  // Fewer values than the counts: reported, no tables; the hand-off file is used up.
  file = Fresh(EVUE_LUT_PREFIX);
  // The first table takes 1 and 2, the third takes 3, and only 4 is left for the fourth, which
  // needs three: hence "1 of the 3 values of table 4". The tables already filled must be given up
  // as well.
  content = "1 2 3 4\n";
  get(&err);
  EXPECT_TRUE(Reported(err, "evue_LayerGetLUT", 3, ("The lookup-table file " + file + " holds 1 of the 3 values of table 4").c_str()));
  for (double *table : t) EXPECT_EQ(table, nullptr);
  EXPECT_FALSE(Exists(file));

  // Names that are not hand-off files of the temporary directory are neither read nor deleted.
  taviron::testing::TempDir other("evue_elsewhere");
  // The folder x has to exist so that x/../GETLUT.2 leads to a real file. The name is then refused
  // for its form and not because nothing is found there.
  ASSERT_EQ(efio_MakeDir(Path("x").c_str(), 0700, nullptr), 0);
  // A name of the hand-off kind that is a link to a file outside the temporary directory.
  WriteText(other / "kept", "1 2 3 4 5 6\n");
  ASSERT_EQ(symlink((other / "kept").c_str(), Path("GETLUT.3").c_str()), 0);
  // Each name fails in its own way: another prefix, the bare prefix with nothing after it, a
  // fitting name in another folder, a detour through "..", and a link that leads outside the
  // temporary directory.
  for (const std::string &victim :
       {Path("victim"), Path("GETLUT"), other / "GETLUT.1", Path("x/../GETLUT.2"), Path("GETLUT.3")}) {
    SCOPED_TRACE(victim);
    file = victim;
    content = "1 2 3 4 5 6\n";
    // The file is put in place under its plain path, and clearing content keeps the viewer script
    // from writing it again.
    if (victim == Path("x/../GETLUT.2")) {
      WriteText(Path("GETLUT.2"), content);
      content.clear();
    }
    // The link already leads to a file with enough values, so the script must not write through
    // it. Were the link followed by the reader, the tables would be filled and the checks below
    // would fail.
    if (victim == Path("GETLUT.3")) content.clear();
    get(&err);
    EXPECT_TRUE(Reported(err, "evue_LayerGetLUT", 2, ("The viewer named " + victim + ", which is not a hand-off file").c_str()));
    for (double *table : t) EXPECT_EQ(table, nullptr);
    // The refused file must still be there, since deleting it would destroy something that was
    // never handed over.
    EXPECT_TRUE(Exists(victim));
  }
}

// The viewer reads and writes its tables with a decimal point: a client whose numeric locale has
// a decimal comma writes the same file as any other and reads the viewer's fractions whole.
TEST_F(ViewerHandOff, LookupTablesKeepTheirDecimalPointUnderADecimalCommaLocale) {
  taviron::testing::DecimalCommaLocale comma;
  // The test needs a locale that really uses a decimal comma; without one it would pass while
  // proving nothing, so it is skipped.
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  const std::string file = Fresh(EVUE_LUT_PREFIX);
  std::string seen;
  script_ = [&](const Bytes &command) {
    // One script serves both directions: 1077 asks for the tables, and the only other command here
    // sends them, so its file is recorded.
    if (ViewerBytes::Get(command, 0) != 1077) {
      seen = ReadText(TextAt(command, 48));
      return Messages{};
    }
    WriteText(file, "2.5\n-0.125\n");
    return Messages{Reply(304, {{16, 2}}, 48, file)};
  };
  const double table[2] = {2.5, -0.125};
  const int32_t setCounts[4] = {2, 0, 0, 0};
  evue_LayerSetLUT(connection_, 11, 22, table, nullptr, nullptr, nullptr, setCounts);
  // Formatting by the locale would have written "2,5" here.
  EXPECT_EQ(seen, "2.5\n-0.125\n");

  double *t[4] = {};
  int32_t counts[4] = {}, words[4] = {};
  ErrorSlot err;
  evue_LayerGetLUT(connection_, 11, &t[0], &t[1], &t[2], &t[3], counts, words, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  ASSERT_NE(t[0], nullptr);
  // Parsing by the locale would stop at the point and give 2 instead of 2.5.
  EXPECT_EQ(t[0][0], 2.5);
  EXPECT_EQ(t[0][1], -0.125);
  for (double *one : t) emsc_HeapFree(one);
}

TEST_F(ViewerHandOff, FunctionalLayersHandTheirDataOver) {
  std::string seen;
  script_ = [&](const Bytes &command) {
    seen = ReadText(TextAt(command, 284));
    // The word at offset 8 of the reply is the new layer's handle, which
    // evue_CreateFunctionalLayer returns.
    return Messages{Reply(12, {{8, 31}})};
  };
  Estr_StringList *names = estr_StringListCreate(2, nullptr);
  names->strings[0] = estr_Duplicate("first");
  names->strings[1] = estr_Duplicate("second");
  // The zero byte in the middle shows that the data goes by its length and not as a string. sizeof
  // counts 14 bytes: 5, the zero, 7 and the terminator.
  const char data[] = "bytes\0of data";
  ErrorSlot err;
  EXPECT_EQ(evue_CreateFunctionalLayer(connection_, 11, names, 22, data, sizeof data, "layer", &err), 31);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  const Bytes &c = viewer_->commands[0];
  EXPECT_EQ(ViewerBytes::Get(c, 0), 1019);
  // The fixed part is 540 bytes, and each class name adds a field of 256: the first at 540, the
  // second at 796, 1052 bytes in all.
  EXPECT_EQ(c.size(), 540u + 512u);
  EXPECT_EQ(ViewerBytes::Get(c, 12), 11);
  EXPECT_EQ(ViewerBytes::Get(c, 16), 2);
  EXPECT_EQ(ViewerBytes::Get(c, 20), static_cast<int32_t>(sizeof data));
  EXPECT_EQ(ViewerBytes::Get(c, 24), 22);
  EXPECT_EQ(TextAt(c, 28), "layer");
  EXPECT_TRUE(evue::IsHandOffName(TextAt(c, 284).c_str(), EVUE_FUNCTIONAL_PREFIX));
  EXPECT_EQ(TextAt(c, 540), "first");
  EXPECT_EQ(TextAt(c, 796), "second");
  EXPECT_EQ(seen, std::string(data, sizeof data));
  estr_StringListDelete(names, nullptr);

  // With length 5 only "bytes" is handed over. An update carries no list of names, so the command
  // keeps its fixed 540 bytes, and a null layer name is sent as empty text.
  evue_UpdateFunctionalLayer(connection_, 12, data, 5, nullptr, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(viewer_->commands.size(), 2u);
  const Bytes &u = viewer_->commands[1];
  EXPECT_EQ(ViewerBytes::Get(u, 0), 1020);
  EXPECT_EQ(u.size(), 540u);
  EXPECT_EQ(ViewerBytes::Get(u, 8), 12);
  EXPECT_EQ(ViewerBytes::Get(u, 16), 0);
  EXPECT_EQ(ViewerBytes::Get(u, 20), 5);
  EXPECT_EQ(ViewerBytes::Get(u, 24), 0);
  EXPECT_EQ(TextAt(u, 28), "");
  EXPECT_EQ(seen, "bytes");

  // A hand-off file that cannot be written is reported and nothing is sent.
  efio_DirectorySetTemporary(Path("no such folder").c_str());
  // A failed creation returns 0 in place of a handle.
  EXPECT_EQ(evue_CreateFunctionalLayer(connection_, 11, nullptr, 22, data, 5, "layer", &err), 0);
  ASSERT_TRUE(err);
  EXPECT_STREQ(err->reporter, "evue_CreateFunctionalLayer");
  evue_UpdateFunctionalLayer(connection_, 12, data, 5, nullptr, &err);
  ASSERT_TRUE(err);
  EXPECT_STREQ(err->reporter, "evue_UpdateFunctionalLayer");
  EXPECT_EQ(viewer_->commands.size(), 2u);
}

// A connection that takes no command (neither a viewer nor a handler) leaves no hand-off file
// behind: no viewer would ever read or remove it.
TEST_F(ViewerHandOff, ACommandThatDoesNotGoOutLeavesNoFile) {
  Evue_Connection *nowhere = evue_ConnectionCreate("nowhere", nullptr);
  ASSERT_NE(nowhere, nullptr);
  Esel_Selection *selection = esel_SelectionCreate(8);
  const double table[2] = {1, 2};
  const int32_t counts[4] = {2, 0, 0, 0};
  const char data[] = "bytes";
  // Each row wraps one function that writes a hand-off file. The reports flag is false for
  // evue_LayerSetLUT alone, because it has no error argument to report through.
  const struct {
    const char *what;
    std::function<void(Eerr_ErrorReport **)> call;
    bool reports;
  } cases[] = {
      {"point selection", [&](Eerr_ErrorReport **e) { evue_SetVectorPointSelection(nowhere, 1, selection, e); }, true},
      {"arc selection", [&](Eerr_ErrorReport **e) { evue_SetVectorArcSelection(nowhere, 1, selection, e); }, true},
      {"polygon selection", [&](Eerr_ErrorReport **e) { evue_SetVectorPolySelection(nowhere, 1, selection, e); }, true},
      {"new functional layer",
       [&](Eerr_ErrorReport **e) { evue_CreateFunctionalLayer(nowhere, 1, nullptr, 2, data, 5, "f", e); }, true},
      {"functional layer update", [&](Eerr_ErrorReport **e) { evue_UpdateFunctionalLayer(nowhere, 1, data, 5, "f", e); },
       true},
      {"lookup tables",
       [&](Eerr_ErrorReport **) { evue_LayerSetLUT(nowhere, 1, 2, table, nullptr, nullptr, nullptr, counts); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    c.call(&err);
    EXPECT_EQ(static_cast<bool>(err), c.reports) << taviron::testing::Chain(err);
    std::vector<std::string> left;
    // The fixture made this folder the temporary directory, so any entry in it is a file left by
    // the call just made. A leftover would also show in the cases after it.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().string());
    // The streamed part is evaluated only when the check fails, so front is never called on an
    // empty list.
    EXPECT_TRUE(left.empty()) << left.front();
  }
  esel_SelectionDestroy(selection);
  evue_ConnectionDelete(nowhere);
}

TEST_F(ViewerHandOff, VectorSelectionsGoBothWays) {
  Esel_Selection *selection = esel_SelectionCreate(70);
  // The set bits are the first, the last and one beyond the first 32, so a file cut short or
  // limited to one 32-bit word would lose some.
  for (int32_t bit : {0, 33, 69}) esel_SelectionSet(selection, bit);
  int32_t seen = -1;
  script_ = [&](const Bytes &command) {
    if (Esel_Selection *read = esel_SelectionRead(TextAt(command, 12).c_str(), nullptr)) {
      // Packs the number of set bits and the size into one value: 3 bits of 70 give 3070. If the
      // file cannot be read, seen keeps its -1.
      seen = esel_SelectionCount(read) * 1000 + read->count;
      esel_SelectionDestroy(read);
    }
    return Messages{};
  };
  struct Setter {
    void (*function)(Evue_Connection *, int32_t, const Esel_Selection *, Eerr_ErrorReport **);
    int32_t opcode;
  };
  for (const Setter &s : {Setter{evue_SetVectorPointSelection, 1042}, Setter{evue_SetVectorArcSelection, 1044},
                          Setter{evue_SetVectorPolySelection, 1046}}) {
    // Both are reset in each round, so that the result of an earlier setter cannot pass for this
    // one's.
    viewer_->commands.clear();
    seen = -1;
    ErrorSlot err;
    s.function(connection_, 11, selection, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    ASSERT_EQ(viewer_->commands.size(), 1u);
    EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 0), s.opcode);
    EXPECT_EQ(viewer_->commands[0].size(), 272u);
    EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 8), 11);
    EXPECT_TRUE(evue::IsHandOffName(TextAt(viewer_->commands[0], 12).c_str(), EVUE_SELECTION_PREFIX));
    EXPECT_EQ(seen, 3070);
  }
  // A selection that cannot be written is reported and not sent.
  viewer_->commands.clear();
  ErrorSlot err;
  evue_SetVectorPolySelection(connection_, 11, nullptr, &err);
  ASSERT_TRUE(err);
  EXPECT_STREQ(err->reporter, "evue_SetVectorPolySelection");
  EXPECT_TRUE(viewer_->commands.empty());

  // The viewer's selection comes in a file that is then deleted.
  std::string file;
  script_ = [&](const Bytes &) {
    // The script writes no file when the name is empty or contains "victim": the first case has no
    // file at all, and in the second the test's own text must stay as it is.
    if (!file.empty() && file.find("victim") == std::string::npos) esel_SelectionWrite(selection, file.c_str(), nullptr);
    return Messages{Reply(272, {}, 12, file)};
  };
  struct Getter {
    Esel_Selection *(*function)(Evue_Connection *, int32_t, Eerr_ErrorReport **);
    int32_t opcode;
  };
  for (const Getter &g : {Getter{evue_GetVectorPointSelection, 1043}, Getter{evue_GetVectorArcSelection, 1045},
                          Getter{evue_GetVectorPolySelection, 1047}}) {
    viewer_->commands.clear();
    file = Fresh(EVUE_SELECTION_PREFIX);
    Esel_Selection *got = g.function(connection_, 11, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->count, 70);
    // The search starts at bit 1 and so passes over the set bit 0; the next one set is 33.
    EXPECT_EQ(esel_SelectionNext(got, 1), 33);
    esel_SelectionDestroy(got);
    EXPECT_FALSE(Exists(file));
    ASSERT_EQ(viewer_->commands.size(), 1u);
    EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 0), g.opcode);
    EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 8), 11);
  }
  // No name: no selection.
  file.clear();
  // An empty name is a valid answer that means there is no selection, so the result is null
  // without an error.
  EXPECT_EQ(evue_GetVectorPolySelection(connection_, 11, &err), nullptr);
  EXPECT_FALSE(err);
  // A name that is not a hand-off file stays.
  file = Path("victim");
  WriteText(file, "keep");
  EXPECT_EQ(evue_GetVectorPolySelection(connection_, 11, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_GetVectorPolySelection", 2, ("The viewer named " + file + ", which is not a hand-off file").c_str()));
  // The content is compared and not just the presence of the file, so overwriting it would be
  // noticed too.
  EXPECT_EQ(ReadText(file), "keep");
  esel_SelectionDestroy(selection);
}

} // namespace
