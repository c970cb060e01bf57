// The capability file: entries with their escapes, field lookups, the search and the formats.
#include "etab.h"
#include "emsc.h"

#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace taviron::testing;

// The entries etab_GetNewEntry reads from the text, one after the other.
std::vector<std::string> Entries(const std::string &text, ErrorSlot &err) {
  std::vector<std::string> entries;
  // fmemopen may refuse a size of zero, so an empty text is read from /dev/null instead.
  FILE *file = text.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  for (;;) {
    char *entry = etab_GetNewEntry(file, &err);
    // Null means the end of the file as well as a failed read; callers look at err to tell the two
    // apart.
    if (!entry) break;
    entries.emplace_back(entry);
    emsc_HeapFree(entry);
  }
  fclose(file);
  return entries;
}

// One file text and the entries expected from it. The reader closes an entry with a colon of its
// own, so the expected texts end in one that the file does not have.
struct EntryCase {
  const char *name;
  std::string text;
  std::vector<std::string> entries;
};

TEST(EtabDigcap, EntriesDecodeEscapesAndJoinContinuedLines) {
  // An octal escape takes at most three digits: \101 is 65, the letter A, and \0612 is \061, the
  // digit 1, followed by a plain 2. A caret turns the next letter into its control code, so ^C is
  // 3.
  const EntryCase cases[] = {
      {"two lines", "a:is=x\nb:is=y\n", {"a:is=x:", "b:is=y:"}},
      {"continued", "a:is=x:\\\n\tsh=y\n", {"a:is=x:\tsh=y:"}},
      {"continued over a carriage return", "a:is=x:\\\r\nsh=y\n", {"a:is=x:sh=y:"}},
      {"escape and caret", "a:is=\\E^C\n", {"a:is=\x1b\x03:"}},
      {"named escapes", "a:is=\\b\\f\\n\\r\\t\n", {"a:is=\b\f\n\r\t:"}},
      {"octal", "a:is=\\101\\0612\n", {"a:is=A12:"}},
      {"other escaped", "a:is=\\:\\\\\n", {"a:is=:\\:"}},
      {"zero codes dropped", "a:is=x\\000^@y\n", {"a:is=xy:"}},
      {"escaped space dropped", "a:is=x\\ y\n", {"a:is=xy:"}},
      {"last entry without newline", "a:is=x\nb:sh=y", {"a:is=x:", "b:sh=y:"}},
      {"backslash at the end", "a:is=x\\", {"a:is=x:"}},
      {"caret at the end", "a:is=x^", {"a:is=x:"}},
      {"empty file", "", {}},
  };
  for (const EntryCase &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(Entries(c.text, err), c.entries) << c.name;
    EXPECT_FALSE(err) << c.name << Chain(err);
  }
}

TEST(EtabDigcap, LongEntryGrowsItsBuffer) {
  // The value is far longer than the other entries here, so a cut or a byte lost while the buffer
  // grows shows in the comparison.
  const std::string value(1000, 'v');
  ErrorSlot err;
  EXPECT_EQ(Entries("a:is=" + value + "\n", err), std::vector<std::string>{"a:is=" + value + ":"});
}

TEST(EtabDigcap, FieldLookups) {
  // The three kinds of field differ by what follows the name: # for a number, = for a string,
  // nothing for a flag. The literal is split after \x1b because the A would otherwise be read as
  // another hex digit.
  const char *entry = "pad|a pad:dr#2:br=#9600 7E:st:big#99999999999:neg#-3:word#abc:is=\x1b" "A:tail=end";
  ErrorSlot err;
  EXPECT_EQ(etab_GetNumber("dr", entry, &err), 2);
  // A missing field gives -1 without a report, while an unreadable one gives -1 with a report.
  // Since a field may hold a negative number, the value alone does not tell a caller which it was.
  EXPECT_EQ(etab_GetNumber("nx", entry, &err), -1);
  EXPECT_FALSE(err);
  EXPECT_EQ(etab_GetNumber("neg", entry, &err), -3);
  EXPECT_EQ(etab_GetNumber("big", entry, &err), -1);
  EXPECT_TRUE(Reported(err, "etab_GetNumber", 1, "Unable to convert field integer value from DIGCAP."));

  // Copies the found text and frees the block etab_GetString handed out, so that the checks below
  // need no cleanup.
  const auto text = [&](const char *name) {
    char *found = etab_GetString(entry, name, &err);
    std::string value = found ? found : "<none>";
    emsc_HeapFree(found);
    return value;
  };
  EXPECT_EQ(text("br"), "#9600 7E");
  EXPECT_EQ(text("is"), "\x1b" "A");
  EXPECT_EQ(text("tail"), "end"); // the last field, without a closing colon
  EXPECT_EQ(text("sh"), "<none>");
  EXPECT_EQ(text("st"), "<none>"); // a flag is no string
  EXPECT_FALSE(err);

  EXPECT_EQ(etab_GetFlag("st", entry), 1);
  EXPECT_EQ(etab_GetFlag("mk", entry), 0);
  EXPECT_EQ(etab_GetFlag("dr", entry), 0); // a number field is no flag
}

// A number field is read whole, however many leading zeros or spaces it is written with; one
// beyond 32 bits, and a text that is not a number (nothing, no digits, other characters after
// the digits), is reported rather than read as the digits before it or as 0.
TEST(EtabDigcap, NumbersAreReadWhole) {
  struct Case {
    const char *entry;
    int32_t number;
    bool reported;
  };
  // Leading zeros and spaces do not count towards the size of a number, and trailing spaces are
  // allowed, so "42  " is 42. Digits after a space are not: "12 3" is reported instead of being
  // read as 12.
  const Case cases[] = {
      {":nx#000000000000012:", 12, false},
      {":nx#-00000000000007:", -7, false},
      {":nx#           42:", 42, false},
      {":nx#+000000002147483647:", INT32_MAX, false},
      {":nx#-000000002147483648:", INT32_MIN, false},
      {":nx#000000000002147483648:", -1, true},
      {":nx#-00000000002147483649:", -1, true},
      {":nx#99999999999999999999999:", -1, true},
      {":nx#42  :", 42, false},
      {":nx#12abc:", -1, true},
      {":nx#12 3:", -1, true},
      {":nx#abc:", -1, true},
      {":nx#:", -1, true},
      {":nx#   :", -1, true},
      {":nx#-:", -1, true},
      {":nx#0x10:", -1, true},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(etab_GetNumber("nx", c.entry, &err), c.number) << c.entry;
    if (c.reported)
      EXPECT_TRUE(Reported(err, "etab_GetNumber", 1, "Unable to convert field integer value from DIGCAP.")) << c.entry;
    else
      EXPECT_FALSE(err) << c.entry << Chain(err);
  }
}

TEST(EtabDigcap, LongStringIsCut) {
  const std::string entry = ":is=" + std::string(2000, 'c') + ":";
  ErrorSlot err;
  char *text = etab_GetString(entry.c_str(), "is", &err);
  ASSERT_NE(text, nullptr);
  // A string of 2000 characters comes back as its first 1023, which with the terminator makes 1024
  // bytes.
  EXPECT_EQ(std::string(text), std::string(1023, 'c'));
  emsc_HeapFree(text);
}

class EtabDigcapFile : public FolderTest {
protected:
  void Write(const std::string &text) { WriteText(Path("digcap.wk"), text); }
  std::string Entry(const char *name, ErrorSlot &err) {
    ScopedEnv etc("NORIX_ETC_PATH", dir_.str().c_str());
    char *entry = etab_GetEntry(name, &err);
    std::string text = entry ? entry : "<none>";
    emsc_HeapFree(entry);
    return text;
  }
};

TEST_F(EtabDigcapFile, SearchFindsTheFirstEntryHoldingTheName) {
  Write("alpha|first:dr#1\nbeta|second:\\\n  dr#2:\ngamma|third:dr#3");
  ErrorSlot err;
  // Joining the lines drops the backslash and the newline but keeps the two spaces that follow.
  // The file's own closing colon stays and the reader adds another, hence the double colon.
  EXPECT_EQ(Entry("beta", err), "beta|second:  dr#2::");
  EXPECT_EQ(Entry("third", err), "gamma|third:dr#3:"); // the last entry, without a newline
  // The search matches text anywhere in an entry, not only its names: dr# occurs in all three
  // entries and the first one wins.
  EXPECT_EQ(Entry("dr#", err), "alpha|first:dr#1:");
  EXPECT_EQ(Entry("delta", err), "<none>");
  EXPECT_FALSE(err);
}

TEST_F(EtabDigcapFile, MissingFileIsReported) {
  ErrorSlot err;
  EXPECT_EQ(Entry("alpha", err), "<none>");
  EXPECT_TRUE(Reported(err, "etab_GetEntry", 2, "Error openning digcap file."));
}

// A capability file that cannot be read is reported, never taken for one without entries.
TEST_F(EtabDigcapFile, UnreadableFileIsReported) {
  // On Linux fopen opens a folder for reading without complaint and only the read fails, so a
  // check of its result alone would not notice this.
  std::filesystem::create_directory(Path("digcap.wk"));
  ErrorSlot err;
  EXPECT_EQ(Entry("alpha", err), "<none>");
  // A folder in the file's place is no file to read: refused when opened.
  EXPECT_TRUE(Reported(err, "etab_GetEntry", 2, "Error openning digcap file.")) << Chain(err);
  ASSERT_NE(err.get(), nullptr);
  // A second report hangs below the first in the chain.
  EXPECT_NE(err.get()->next, nullptr) << Chain(err);

  // Reading a stream opened for writing sets its error flag and not its end-of-file flag, so a
  // reader that took a failed read for the end would report nothing here.
  FILE *writeOnly = fopen(Path("other.wk").c_str(), "w");
  ASSERT_NE(writeOnly, nullptr);
  EXPECT_EQ(etab_GetNewEntry(writeOnly, &err), nullptr);
  EXPECT_TRUE(Reported(err, "etab_GetNewEntry", 2, "Error reading digcap info entry.")) << Chain(err);
  fclose(writeOnly);
}

TEST_F(EtabDigcapFile, FormatsEndAtTheFirstGap) {
  Write("pad:r1=xx%e\\r:r3=yy:dr#3\n");
  ErrorSlot err;
  ScopedEnv etc("NORIX_ETC_PATH", dir_.str().c_str());
  int32_t dr = 0;
  // With no entry text given, the entry is looked up by name in the file. The list stops at the
  // missing r2, so r3 is not returned although dr still reads 3.
  char **formats = etab_GetTabletFormats(nullptr, "pad", &dr, &err);
  ASSERT_NE(formats, nullptr) << Chain(err);
  EXPECT_EQ(std::string(formats[0]), "xx%e\r");
  EXPECT_EQ(formats[1], nullptr);
  EXPECT_EQ(dr, 3);
  // The strings and the array that ends in null are separate blocks, and the caller frees both.
  emsc_HeapFree(formats[0]);
  emsc_HeapFree(formats);

  EXPECT_EQ(etab_GetTabletFormats(nullptr, "nothing", &dr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "etab_GetTabletFormats", 3, "Unable to get the entry in the digcap file."));
  // Here the entry text is passed in directly, so the failure comes from its dr number, which is
  // beyond 32 bits, and not from the file.
  EXPECT_EQ(etab_GetTabletFormats(":dr#99999999999:r1=x:", nullptr, &dr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "etab_GetTabletFormats", 11, "Unable to get -dr- info in the digcap file."));
}

TEST_F(EtabDigcapFile, FormatsUnderAllocationFailures) {
  // With three formats an allocation can fail while some of the strings are already made. The
  // first function tells the sweep whether a list was made, and the second frees it.
  const char *entry = ":r1=a:r2=b:r3=c:dr#2:";
  char **made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        int32_t dr = 0;
        return (made = etab_GetTabletFormats(entry, nullptr, &dr, err)) != nullptr;
      },
      [&] {
        for (char **at = made; *at; ++at) emsc_HeapFree(*at);
        emsc_HeapFree(made);
      });
}

} // namespace
