/*
 * Exercises the estr library through its public calls: string lists, comparison and wildcard
 * matching, checked printf-style formatting, spreadsheet-like number formats, path pieces,
 * environment expansion and Unicode conversion. Results handed back on the heap mostly go through
 * Take or Take16, which turn them into standard strings and free them in one step. Failures are
 * read from an error report slot, which is deleted after a failure so that the next check starts
 * from null. Out-of-memory behaviour is tested by making chosen allocations fail, then checking
 * the report, the untouched inputs and, for lists, the number of live blocks.
 */
#include "estr.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emsc.h"
#include "taviron_testing.h"

namespace {

// Takes over a heap string and frees it.
std::string Take(char *text) {
  // Null becomes a visible marker, so a failed call never compares equal to an empty text;
  // building a std::string from null would be undefined.
  std::string copy = text ? text : "<null>";
  // Runs for null too, because tests of refused formats pass a null result through here.
  emsc_HeapFree(text);
  return copy;
}

// The 16-bit counterpart of Take, with the same marker for null and the same transfer of
// ownership.
std::u16string Take16(char16_t *text) {
  std::u16string copy = text ? text : u"<null>";
  emsc_HeapFree(text);
  return copy;
}

using taviron::testing::SweepAllocationFailures;
using taviron::testing::ThreadCpuSeconds;

} // namespace

TEST(EstrStringList, CreateAppendCopyDelete) {
  Eerr_ErrorReport *err = nullptr;
  Estr_StringList *list = estr_StringListCreate(2, &err);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->strings[1], nullptr);
  // The list owns what its slots point to, so the text must come from the heap that deleting the
  // list gives it back to.
  list->strings[0] = estr_Duplicate("zero");
  // The append hands back the list to use from now on, so the old pointer is overwritten. The
  // empty slot 1 counts as an entry: two created slots plus this one make 3, and "two" lands at
  // index 2.
  list = estr_StringListAppend(list, "two", &err);
  EXPECT_EQ(err, nullptr);
  ASSERT_EQ(estr_StringListCount(list), 3);
  EXPECT_STREQ(list->strings[2], "two");

  Estr_StringList *copy = estr_StringListCopy(list, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  // Different addresses with equal text show a deep copy, so both lists can be deleted
  // independently; a null slot stays null in the copy.
  EXPECT_NE(copy->strings[0], list->strings[0]);
  EXPECT_STREQ(copy->strings[0], "zero");
  EXPECT_EQ(copy->strings[1], nullptr);

  // Copy into an existing list replaces its contents.
  const char *one[] = {"only"};
  Estr_StringList *target = estr_StringToStringList(1, one, &err);
  // With a destination given, the result is that same record, its count going from 1 to 3, so
  // there is no second list to free.
  EXPECT_EQ(estr_StringListCopy(list, target, &err), target);
  EXPECT_EQ(target->count, 3);

  estr_StringListDelete(list, &err);
  estr_StringListDelete(copy, &err);
  estr_StringListDelete(target, &err);
  // Deleting a null list is allowed and leaves the error slot empty.
  estr_StringListDelete(nullptr, &err);
  EXPECT_EQ(err, nullptr);
}

// A copy into a list that runs out of memory part way fails with a report and leaves the
// destination holding its own strings; the copy that succeeds replaces them.
TEST(EstrStringList, CopyThatRunsOutOfMemoryKeepsTheDestination) {
  // The null in the middle checks that an empty slot is carried over rather than taken for a
  // failed duplicate.
  const char *sourceTexts[] = {"one", nullptr, "three"};
  Estr_StringList *source = estr_StringToStringList(3, sourceTexts, nullptr);
  ASSERT_NE(source, nullptr);
  bool copied = false;
  // Each round moves the failure one allocation later, until the copy needs fewer than n
  // allocations and succeeds. The bound of 20 ends the loop if that never happens, and the check
  // after the loop then fails.
  for (int64_t n = 1; !copied && n < 20; ++n) {
    const char *kept[] = {"kept", "also kept"};
    Estr_StringList *destination = estr_StringToStringList(2, kept, nullptr);
    ASSERT_NE(destination, nullptr);
    // Counted after the destination is built, so a failed copy must release whatever it had
    // allocated to get back to this number.
    const int64_t held = emsc_TestLiveBlocks();
    taviron::testing::ErrorSlot err;
    Estr_StringList *result;
    {
      // Scoped to the one call, so that the checks and deletes after it run with the heap working
      // normally again.
      taviron::testing::FailAllocation fail(n);
      result = estr_StringListCopy(source, destination, &err);
    }
    copied = result != nullptr;
    if (copied) {
      EXPECT_EQ(result, destination);
      ASSERT_EQ(destination->count, 3);
      EXPECT_STREQ(destination->strings[0], "one");
      EXPECT_EQ(destination->strings[1], nullptr);
      EXPECT_STREQ(destination->strings[2], "three");
    } else {
      EXPECT_TRUE(Reported(err, "estr_StringListCopy", 1)) << n;
      ASSERT_EQ(destination->count, 2) << n;
      EXPECT_STREQ(destination->strings[0], "kept") << n;
      EXPECT_STREQ(destination->strings[1], "also kept") << n;
      EXPECT_EQ(emsc_TestLiveBlocks(), held) << n;
    }
    // The destination is deleted in both outcomes, since a failed copy leaves it with the caller.
    estr_StringListDelete(destination, nullptr);
  }
  EXPECT_TRUE(copied);
  estr_StringListDelete(source, nullptr);
}

TEST(EstrStringList, NullListsAndBadCounts) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(estr_StringListCount(nullptr), 0);
  EXPECT_EQ(estr_StringListCopy(nullptr, nullptr, &err), nullptr);
  // Appending to no list starts a new one, so callers can build a list from null without creating
  // it first.
  Estr_StringList *list = estr_StringListAppend(nullptr, "first", &err);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 1);
  estr_StringListDelete(list, nullptr);

  EXPECT_EQ(estr_StringListCreate(-1, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "estr_StringListCreate");
  // Clears the slot; otherwise the next check for a non-null report would pass on this old one.
  eerr_DeleteErrorReportEx(&err);
  // A count of 2 with no array behind it is refused with a report instead of being read.
  EXPECT_EQ(estr_StringToStringList(2, nullptr, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}

// Slots that would pass the largest block are refused before anything is allocated (a 64-bit
// heap would otherwise hand out gigabytes of slots a 32-bit count cannot address).
TEST(EstrStringList, CountsPastTheLargestBlockAreRefused) {
  const int64_t live = emsc_TestLiveBlocks();
  // One string stands behind counts in the hundreds of millions, so the refusal has to come before
  // the array is walked; reading a second element would already run past its end.
  const char *one[] = {"a"};
  // With 8-byte pointers, 2^28 slots take 2^31 bytes, one more than a signed 32-bit size can hold.
  // The largest count goes far past that, and its byte size would wrap in 32-bit arithmetic.
  for (const int32_t count : {std::numeric_limits<int32_t>::max(), int32_t{1} << 28}) {
    taviron::testing::ErrorSlot err;
    EXPECT_EQ(estr_StringListCreate(count, &err), nullptr) << count;
    EXPECT_TRUE(Reported(err, "estr_StringListCreate", 2, "Error allocating string list")) << count;
    EXPECT_EQ(estr_StringToStringList(count, one, &err), nullptr) << count;
    EXPECT_TRUE(Reported(err, "estr_StringToStringList", 2, "Error allocating string list")) << count;
  }
  // A list whose next slot would pass the largest block keeps what it holds.
  char *slot = nullptr;
  // At 2^28 - 1 slots the array would take 2^31 - 8 bytes, which still fits; one more slot makes
  // 2^31. The record is on the stack and points at a single real slot, so the append must refuse
  // from the count alone, without resizing or touching the array.
  Estr_StringList full{(int32_t{1} << 28) - 1, &slot};
  taviron::testing::ErrorSlot err;
  // A failed append returns the list it was given, so the usual list = append(list, ...) doesn't
  // lose it. The error slot, not the result, tells failure from success.
  EXPECT_EQ(estr_StringListAppend(&full, "more", &err), &full);
  EXPECT_TRUE(Reported(err, "estr_StringListAppend", 2, "Error allocating string list entry"));
  EXPECT_EQ(full.count, (int32_t{1} << 28) - 1);
  EXPECT_EQ(full.strings, &slot);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// A record with a negative count, or strings missing behind a count, is refused whole: nothing is
// read through it or allocated for it, and a destination keeps its strings.
TEST(EstrStringList, DamagedListsAreRefused) {
  const int64_t live = emsc_TestLiveBlocks();
  const char *kept[] = {"kept"};
  Estr_StringList *destination = estr_StringToStringList(1, kept, nullptr);
  ASSERT_NE(destination, nullptr);
  const int64_t held = emsc_TestLiveBlocks();
  // Three negative counts, down to the smallest one, whose negation overflows, and one plausible
  // count with no strings behind it.
  const Estr_StringList damaged[] = {{-1, nullptr}, {-5, nullptr}, {std::numeric_limits<int32_t>::min(), nullptr},
                                     {3, nullptr}};
  for (const Estr_StringList &list : damaged) {
    taviron::testing::ErrorSlot err;
    EXPECT_EQ(estr_StringListCopy(&list, nullptr, &err), nullptr) << list.count;
    EXPECT_TRUE(Reported(err, "estr_StringListCopy", 2)) << list.count;
    EXPECT_EQ(estr_StringListCopy(&list, destination, &err), nullptr) << list.count;
    EXPECT_TRUE(Reported(err, "estr_StringListCopy", 2)) << list.count;
    // The append takes a list it may change, so it works on a stack copy and the table stays as it
    // was for the later loop.
    Estr_StringList appended = list;
    EXPECT_EQ(estr_StringListAppend(&appended, "x", &err), &appended) << list.count;
    EXPECT_TRUE(Reported(err, "estr_StringListAppend", 3)) << list.count;
    EXPECT_EQ(appended.count, list.count);
    EXPECT_EQ(emsc_TestLiveBlocks(), held);
  }
  ASSERT_EQ(destination->count, 1);
  EXPECT_STREQ(destination->strings[0], "kept");
  estr_StringListDelete(destination, nullptr);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
  // Deleted, such a list (a record of the heap) frees the record and reads no string.
  for (const Estr_StringList &list : damaged) {
    // Deleting frees the record itself, so it must be a heap block here, unlike the entries of the
    // table.
    auto *made = static_cast<Estr_StringList *>(emsc_HeapMalloc(sizeof(Estr_StringList)));
    ASSERT_NE(made, nullptr);
    *made = list;
    taviron::testing::ErrorSlot err;
    estr_StringListDelete(made, &err);
    EXPECT_EQ(err.get(), nullptr) << list.count;
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

TEST(EstrStringList, AllocationFailuresReportAndLeakNothing) {
  const char *strings[] = {"a", "b", "c"};
  Estr_StringList *list = nullptr;
  // The first callable is run with allocations failing and says whether it got through; the second
  // releases what a successful run left behind.
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        list = estr_StringToStringList(3, strings, err);
        if (list) list = estr_StringListAppend(list, "d", err);
        // The report decides, because a failed append still returns the list. That list has to be
        // deleted here or it would count as a leak; if the creation failed, the list is null and
        // the delete does nothing.
        if (*err) {
          estr_StringListDelete(list, nullptr);
          list = nullptr;
        }
        return list != nullptr;
      },
      [&] { estr_StringListDelete(list, nullptr); });
}

TEST(EstrText, DuplicateAndEqic) {
  char *copy = estr_Duplicate("Points");
  EXPECT_STREQ(copy, "Points");
  emsc_HeapFree(copy);
  EXPECT_EQ(estr_Duplicate(nullptr), nullptr);
  struct {
    const char *a, *b;
    int equal;
  } cases[] = {{"Verbose", "VERBOSE", 1}, {"a", "ab", 0}, {"", "", 1}, {nullptr, nullptr, 1}, {"a", nullptr, 0}};
  // Two nulls are equal, but null differs from a text. Both sides are reduced to true or false
  // because the call promises no particular nonzero value.
  for (const auto &c : cases) EXPECT_EQ(estr_Eqic(c.a, c.b) != 0, c.equal != 0);
}

TEST(EstrText, ComparisonSearchAndCase) {
  // Compares at most n characters, ignoring case. With n = 6, "Post" ends after 4 characters and
  // so differs from "postscript", while "abc" and "ABC" with n = 10 both end together and match.
  // With n = 0 nothing is compared, so "x" and "y" match.
  struct {
    const char *text, *prefix;
    int32_t n;
    int equal;
  } prefixes[] = {{"PostScript", "postXX", 4, 1}, {"Post", "postscript", 6, 0}, {"abc", "ABC", 10, 1},
                  {"abc", "abd", 3, 0},           {"x", "y", 0, 1},             {nullptr, "a", 1, 0}};
  for (const auto &c : prefixes)
    EXPECT_EQ(estr_Eqnic(c.text, c.prefix, c.n) != 0, c.equal != 0) << c.text << " / " << c.prefix;

  // The result is exactly -1, 0 or 1, not just a sign. Null sorts before any text, and the byte
  // 0xE9 sorts after "z", so bytes are compared as unsigned.
  struct {
    const char *a, *b;
    int order;
  } orders[] = {{"Arial", "Courier", -1}, {"b", "a", 1}, {"same", "same", 0}, {"a", "ab", -1},
                {"\xe9", "z", 1},         {nullptr, "a", -1}, {"a", nullptr, 1}, {nullptr, nullptr, 0}};
  for (const auto &c : orders) EXPECT_EQ(estr_CompareString(c.a, c.b), c.order);

  const char *text = "Landsat TM Bands";
  // "Landsat " is 8 characters long, so the match starts at offset 8; the result points into the
  // searched text and is not freed.
  EXPECT_EQ(estr_SubString(text, "TM"), text + 8);
  EXPECT_EQ(estr_SubString(text, "tm"), nullptr);
  EXPECT_EQ(estr_SubStringic(text, "tm b"), text + 8);
  EXPECT_EQ(estr_SubStringic(text, "bandsX"), nullptr);
  // An empty search text is found at the very start.
  EXPECT_EQ(estr_SubStringic(text, ""), text);
  EXPECT_EQ(estr_SubString(nullptr, "a"), nullptr);
  EXPECT_TRUE(estr_IsCharPresent("a(b", '('));
  EXPECT_FALSE(estr_IsCharPresent("ab", '('));
  // The terminating zero doesn't count as a character of the text, although strchr would find it.
  EXPECT_FALSE(estr_IsCharPresent("ab", 0));

  // The byte 0xC9 would become 0xE9 under Latin-1 lower casing; it stays, so the case calls change
  // ASCII letters only.
  char units[] = "Points \xc9";
  EXPECT_STREQ(estr_LowerCase(units), "points \xc9");
  EXPECT_STREQ(estr_UpperCase(units), "POINTS \xc9");
  EXPECT_EQ(estr_LowerCase(nullptr), nullptr);
}

TEST(EstrText, WildcardsAndQuotes) {
  struct {
    const char *pattern, *name;
    int insensitive, sensitive;
  } cases[] = {
      {"*.img", "lanier.IMG", 1, 0}, {"*.img", "lanier.img", 1, 1}, {"l?nier.*", "lanier.img", 1, 1},
      {"?", "", 0, 0},               {"*", "", 1, 1},               {"", "", 1, 1},
      {"a*b*c", "aXXbYYc", 1, 1},    {"a*b*c", "aXXbYY", 0, 0},     {"*ab", "aab", 1, 1},
      {"dir/*", "dir/x/y", 1, 1},    {"x", "xy", 0, 0},             {"**?", "q", 1, 1},
      {nullptr, "a", 0, 0},          {"a", nullptr, 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(estr_WildCompare(c.pattern, c.name) != 0, c.insensitive != 0) << c.pattern << " " << c.name;
    EXPECT_EQ(estr_WildCompareSensitive(c.pattern, c.name) != 0, c.sensitive != 0) << c.pattern << " " << c.name;
  }
  // A pattern that makes naive backtracking explode must still answer at once.
  std::string pattern, name(4000, 'a');
  // Thirty stars over 4000 equal letters can be split in an enormous number of ways, and with no
  // "b" in the name a naive matcher would try them all before giving up.
  for (int i = 0; i < 30; ++i) pattern += "a*";
  pattern += "b";
  EXPECT_FALSE(estr_WildCompare(pattern.c_str(), name.c_str()));
  // One final "b" turns the same pattern into a match, so the quick refusal above isn't just a
  // limit on length.
  name += "b";
  EXPECT_TRUE(estr_WildCompare(pattern.c_str(), name.c_str()));

  EXPECT_TRUE(estr_IsWild("*.dll"));
  EXPECT_TRUE(estr_IsWild("a?c"));
  EXPECT_FALSE(estr_IsWild("plain.img"));
  EXPECT_FALSE(estr_IsWild(nullptr));

  struct {
    const char *text, *unquoted;
  } quotes[] = {{"\"Raster Files\"", "Raster Files"}, {"plain", "plain"}, {"\"open", "open"},
                {"\"a\" rest", "a"},                  {"\"\"", ""}};
  // Text without a leading quote comes back whole, a missing closing quote takes everything to the
  // end, and whatever follows the closing quote is dropped.
  for (const auto &q : quotes) EXPECT_EQ(Take(estr_GetQuotedString(q.text)), q.unquoted);
  EXPECT_EQ(estr_GetQuotedString(nullptr), nullptr);
}

namespace {
// Turns variable arguments into the va_list that estr_Vsprintf takes. It has no error slot, so a
// refusal shows only as "<null>".
std::string VsprintfOf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *text = estr_Vsprintf(format, ap);
  va_end(ap);
  return Take(text);
}
} // namespace

TEST(EstrFormat, SprintfIntoHeapAndBuffer) {
  Eerr_ErrorReport *err = nullptr;
  // The error slot sits between the format and its arguments. With a null target the text is made
  // on the heap and belongs to the caller.
  EXPECT_EQ(Take(estr_Sprintf(nullptr, "%s%s", &err, "name", ".img")), "name.img");
  EXPECT_EQ(err, nullptr);

  char buffer[ESTR_SPRINTF_BUFFER_SIZE];
  // With a buffer given, the result is the buffer itself, so it must not be freed.
  EXPECT_EQ(estr_Sprintf(buffer, "AntElement_%ld", &err, 42L), buffer);
  EXPECT_STREQ(buffer, "AntElement_42");
  EXPECT_EQ(estr_Sprintf(buffer, "%5.2f|%-3d|%x|%%|%c", &err, 3.14159, 7, 255, 'z'), buffer);
  EXPECT_STREQ(buffer, " 3.14|7  |ff|%|z");

  // The relate-name marker takes no argument; the argument may be the buffer itself.
  std::strcpy(buffer, "AREA");
  // The marker prints nothing, which leaves "//AREA". The text has to be finished before the
  // buffer is written, because putting "//" in place first would destroy the "AREA" still to be
  // read.
  EXPECT_EQ(estr_Sprintf(buffer, "%R//%s", &err, buffer), buffer);
  EXPECT_STREQ(buffer, "//AREA");
  EXPECT_EQ(err, nullptr);

  EXPECT_EQ(VsprintfOf("%s-%d", "a", 5), "a-5");
  EXPECT_EQ(VsprintfOf("%n", nullptr), "<null>");
}

TEST(EstrFormat, SprintfRefusesUnsafeFormatsAndLongTexts) {
  char buffer[ESTR_SPRINTF_BUFFER_SIZE] = "old";
  // One integer is passed whatever the format asks for, so refusal must come before any argument
  // is read: "%n" or "%ls" would take it for a pointer. A single bad field spoils the whole
  // format, as in "%Lf%Ld", although "%Lf" alone is accepted.
  for (const char *format : {"%n", "100%", "%ls", "%lc", "%1$s", "%y", "%hs", "%Lf%Ld", "%S"}) {
    Eerr_ErrorReport *err = nullptr;
    // Refilled every round, so that finding the buffer empty proves that this call cleared it.
    std::strcpy(buffer, "old");
    EXPECT_EQ(estr_Sprintf(buffer, format, &err, 1), nullptr) << format;
    EXPECT_STREQ(buffer, "");
    ASSERT_NE(err, nullptr) << format;
    EXPECT_STREQ(err->reporter, "estr_Sprintf");
    EXPECT_EQ(err->code, 2);
    eerr_DeleteErrorReportEx(&err);
  }
  Eerr_ErrorReport *err = nullptr;
  // As many characters as the buffer has bytes, so the terminator is one too many. This is code 3,
  // text that doesn't fit, as opposed to code 2, a refused format.
  const std::string longText(ESTR_SPRINTF_BUFFER_SIZE, 'x');
  EXPECT_EQ(estr_Sprintf(buffer, "%s", &err, longText.c_str()), nullptr);
  EXPECT_STREQ(buffer, "");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 3);
  eerr_DeleteErrorReportEx(&err);
  // Without a buffer there is no limit.
  EXPECT_EQ(Take(estr_Sprintf(nullptr, "%s", &err, longText.c_str())), longText);
  EXPECT_EQ(estr_Sprintf(nullptr, nullptr, nullptr), nullptr); // null slot accepted

  // A field that cannot fit is refused before formatting: nothing a gigabyte long is built.
  using Call = std::function<char *(char *target, Eerr_ErrorReport **e)>;
  // Each entry wraps its own call because the argument types differ from format to format; heap
  // selects a null target instead of the buffer. Starred widths are taken from the arguments:
  // -100000 means left-aligned in 100000 columns, so its size counts as well. In "%Lf%*s" the long
  // double must be stepped over as its own type, or the 300 after it would be misread.
  const struct {
    bool heap;
    const char *what;
    Call call;
  } fields[] = {
      {false, "%999999999s", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%999999999s", e, "s"); }},
      {true, "%999999999s", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%999999999s", e, "s"); }},
      {false, "%.2147483000f", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%.2147483000f", e, 1.0); }},
      {true, "%.2147483000f", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%.2147483000f", e, 1.0); }},
      {false, "%256d", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%256d", e, 1); }},
      {false, "%.256x", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%.256x", e, 1u); }},
      {false, "%99999999999999999999d", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%99999999999999999999d", e, 1); }},
      {false, "%*s", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%*s", e, 100000, "s"); }},
      {false, "%-*s", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%-*s", e, -100000, "s"); }},
      {true, "%*d", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%*d", e, 2000000, 1); }},
      {false, "%.*e", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%.*e", e, 1000000000, 1.0); }},
      {false, "%Lf%*s", [](char *b, Eerr_ErrorReport **e) { return estr_Sprintf(b, "%Lf%*s", e, 1.5L, 300, "s"); }},
  };
  // Refused before formatting: none of them spends the time a field of gigabytes takes.
  const double start = ThreadCpuSeconds();
  // The heap variants have no buffer to inspect, but they must fail with the same code 2, so a
  // limit on field size holds there too.
  for (const auto &f : fields) {
    Eerr_ErrorReport *e = nullptr;
    std::strcpy(buffer, "old");
    EXPECT_EQ(f.call(f.heap ? nullptr : buffer, &e), nullptr) << f.what;
    if (!f.heap) {
      EXPECT_STREQ(buffer, "") << f.what;
    }
    ASSERT_NE(e, nullptr) << f.what;
    EXPECT_EQ(e->code, 2) << f.what;
    eerr_DeleteErrorReportEx(&e);
  }
  // Processor time is measured rather than elapsed time, so a busy machine doesn't fail the check.
  EXPECT_LT(ThreadCpuSeconds() - start, 0.5);
  EXPECT_EQ(VsprintfOf("%.2147483000f", 1.0), "<null>");
  // What fits is formatted, arguments read past the starred fields as their types.
  EXPECT_EQ(estr_Sprintf(buffer, "%255d", &err, 7), buffer);
  // 255 characters and the terminator just fill the buffer, while a width of 256 was refused
  // above.
  EXPECT_EQ(std::strlen(buffer), 255u);
  // For "%s" a precision is only an upper limit and doesn't pad, so a huge value is harmless:
  // "abc" still takes 3 characters.
  EXPECT_EQ(estr_Sprintf(buffer, "%.1000000000s|%.300s", &err, "abc", "de"), buffer);
  EXPECT_STREQ(buffer, "abc|de");
  EXPECT_EQ(estr_Sprintf(buffer, "%s|%*d|%.*f|%lld|%Lf|%-*s|%zu", &err, "a", 4, 7, 2, 3.14159, 123LL,
                         1.5L, 3, "z", static_cast<size_t>(9)),
            buffer);
  EXPECT_STREQ(buffer, "a|   7|3.14|123|1.500000|z  |9");
  // A heap text may be far wider than the buffer: 100000 columns are accepted here, while 2000000
  // were refused above.
  EXPECT_EQ(Take(estr_Sprintf(nullptr, "%*d", &err, 100000, 5)).size(), 100000u);
  EXPECT_EQ(err, nullptr);

  SweepAllocationFailures([](Eerr_ErrorReport **e) {
    char *text = estr_Sprintf(nullptr, "%s_%d", e, "layer", 3);
    // A null result ends a failing run; once the call succeeds, the text must be complete.
    if (!text) return false;
    EXPECT_EQ(Take(text), "layer_3");
    return true;
  });
}

// 2048 empty strings: as many fields of a mebibyte make a text of 2^31 characters.
#define EMPTY_4 "", "", "", ""
// Sixteen groups of four make 64 arguments; eight of those make 512, and four of those make 2048.
#define EMPTY_64 EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, \
                 EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4, EMPTY_4
#define EMPTY_512 EMPTY_64, EMPTY_64, EMPTY_64, EMPTY_64, EMPTY_64, EMPTY_64, EMPTY_64, EMPTY_64
#define EMPTY_2048 EMPTY_512, EMPTY_512, EMPTY_512, EMPTY_512

TEST(EstrFormat, TextsLongerThanTheFormatterMakesFail) {
  // Each field fits, but together they pass the 2^31 - 1 characters the formatter counts: the
  // text cannot be made, and the call fails instead of handing back an empty text.
  std::string format;
  // 2048 fields of 1048576 columns are 2^11 * 2^20 = 2^31 characters, one past the limit. Every
  // field consumes one string, so this count has to equal the number of arguments in the macro.
  for (int i = 0; i < 2048; ++i) format += "%1048576s";
  // The two calls share the format; reports is false for the one that has no error slot to fill.
  const struct {
    const char *what;
    std::function<std::string(Eerr_ErrorReport **e)> call;
    bool reports;
  } cases[] = {
      {"estr_Sprintf",
       [&](Eerr_ErrorReport **e) { return Take(estr_Sprintf(nullptr, format.c_str(), e, EMPTY_2048)); }, true},
      {"estr_Vsprintf", [&](Eerr_ErrorReport **) { return VsprintfOf(format.c_str(), EMPTY_2048); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    taviron::testing::ErrorSlot err;
    // Comparing with the marker tells a null result apart from an empty text, which a caller could
    // mistake for success.
    EXPECT_EQ(c.call(&err), "<null>");
    if (c.reports) {
      EXPECT_TRUE(Reported(err, "estr_Sprintf", 3));
    }
  }
}

#undef EMPTY_2048
#undef EMPTY_512
#undef EMPTY_64
#undef EMPTY_4

TEST(EstrFormat, StringCatAndCopyReuseOrReplaceTheTarget) {
  // The first argument is a heap text that the call replaces by the other two joined, so the
  // result has to be stored back; null starts a new text.
  char *s = estr_StringCat(nullptr, "ab", nullptr);
  EXPECT_STREQ(s, "ab");
  s = estr_StringCat(s, "first", "-second");
  EXPECT_STREQ(s, "first-second");
  // The new text must be complete before the old one is released, since it is read from the old
  // one.
  s = estr_StringCat(s, s, "+"); // a points into the target
  EXPECT_STREQ(s, "first-second+");
  // "first-" is 6 characters, so s + 6 is "second+" and the result is "<second+".
  s = estr_StringCat(s, "<", s + 6); // b points into the target
  EXPECT_STREQ(s, "<second+");

  // A failed cat leaves the target as it was.
  {
    taviron::testing::FailAllocation fail(1);
    // The result isn't stored in s: it is null on failure, while s still owns its old text.
    EXPECT_EQ(estr_StringCat(s, "x", "y"), nullptr);
  }
  EXPECT_STREQ(s, "<second+");

  Eerr_ErrorReport *err = nullptr;
  s = estr_StringCopy(s, "image_7.img", &err);
  EXPECT_STREQ(s, "image_7.img");
  // The source lies inside the destination: after the 6 characters of "image_" comes "7.img".
  s = estr_StringCopy(s, s + 6, &err);
  EXPECT_STREQ(s, "7.img");
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(estr_StringCopy(s, "a much longer text than before", &err), nullptr);
  }
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "estr_StringCopy");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_STREQ(s, "7.img");
  // A null source releases the destination and returns null without a report, so null by itself
  // doesn't mean failure here. Storing it in s also drops the freed pointer.
  EXPECT_EQ(estr_StringCopy(s, nullptr, &err), nullptr); // frees the destination
  EXPECT_EQ(err, nullptr);
}

TEST(EstrFormat, ErrnoString) {
  // The call describes the current errno, so it is set directly before, with nothing in between
  // that could change it.
  errno = ENOENT;
  EXPECT_STREQ(estr_ErrnoString(), std::strerror(ENOENT));
  errno = EACCES;
  EXPECT_STREQ(estr_ErrnoString(), std::strerror(EACCES));
}

namespace {
// Runs one value through create, print and free. "<invalid>" means the format was refused when
// created, "<failed>" that a valid format couldn't print this value.
std::string PrintBy(const char *formatText, double value) {
  Eerr_ErrorReport *err = nullptr;
  Estr_XLFormat *format = estr_XLFormatCreate(formatText, nullptr, &err);
  if (!format) {
    eerr_DeleteErrorReportEx(&err);
    return "<invalid>";
  }
  char buffer[256];
  const int32_t ok = estr_XLFormatPrintNumber(value, format, buffer, sizeof buffer, 0, &err);
  // Freed before the outcome is looked at, so both paths release it.
  estr_XLFormatFree(format);
  if (!ok) {
    eerr_DeleteErrorReportEx(&err);
    return "<failed>";
  }
  return buffer;
}
} // namespace

// Rounding goes half away from zero, so -2.5 gives "-3", and a result of zero loses its sign, so
// -0.4 gives "0". The double nearest 1.005 lies slightly below it; taking it to 15 digits first
// restores 1.005, which then rounds to "1.01".
TEST(EstrXLFormat, PrintsNumbersByColumnFormats) {
  // Each comma after the last digit place divides by 1000, so 2500000 with two of them prints as
  // 2.5, and a percent sign multiplies by 100, so 0.256 becomes 26%. In "00.0E+0" two integer
  // digits are asked for, so 12345 prints as 12.3E+3. Rounding can raise the exponent: 9.96
  // becomes 1.0E+1.
  struct {
    // Sections separated by semicolons serve positive, negative and zero values in that order. A
    // negative section prints the magnitude, so -1.25 under "(0.0)" gives "(1.3)"; with a single
    // section the minus goes in front of everything, as in "-$1,500".
    const char *format;
    // For dates the value counts days and its fraction is the time of day: 45000.75 is 15 March
    // 2023, 18:00. The letters mm mean minutes next to hours or seconds and months otherwise, so
    // "mm:ss" prints 90 seconds as "01:30".
    double value;
    // Dates work from -693959, the first day of year 0, through 2958465, the last day of 9999. One
    // day beyond either end fails, and a time within the last day still prints.
    const char *expected;
  } cases[] = {
      // The forms the column information makes.
      {"0.000", 3.14159, "3.142"},
      {"0.", 12.6, "13."},
      {"0", -2.5, "-3"},
      {"0", 0.4, "0"},
      {"0", 0.5, "1"},
      {"0.00", 1.005, "1.01"}, // taken to 15 digits first, then half away from zero
      {"#,##0", 1e20, "100,000,000,000,000,000,000"},
      {"0.000000000000000000", 123.456, "123.456000000000000000"},
      {"0", -0.4, "0"},
      {"m/d/yy", 36526.0, "1/1/00"},
      // Placeholders, grouping, scaling, percent.
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999.0, "999"},
      {"0,000", 5.0, "0,005"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 2.0, "2.0"},
      {"0.0?", 2.0, "2.0 "},
      {"???0", 42.0, "  42"},
      {".00", 12.5, "12.50"},
      {"0.0,,\"M\"", 2500000.0, "2.5M"},
      {"0%", 0.256, "26%"},
      {"000-00-0000", 123456789.0, "123-45-6789"},
      // Exponents.
      {"0.00E+00", 12345.0, "1.23E+04"},
      {"0.00e-0", 0.00012345, "1.23e-4"},
      {"0.00E-00", 12345.0, "1.23E04"},
      {"00.0E+0", 12345.0, "12.3E+3"},
      {"0.0E+0", 0.0, "0.0E+0"},
      {"0.0E+0", 9.96, "1.0E+1"},
      // Sections and literals.
      {"0.0;(0.0)", -1.25, "(1.3)"},
      {"0;-0;\"zero\"", 0.0, "zero"},
      {"0;-0;\"zero\"", 5.0, "5"},
      {"\"$\"#,##0", -1500.0, "-$1,500"},
      {"[Red]0.0_)", 2.0, "2.0 "},
      {"[$USD-409] 0", 3.0, "USD 3"},
      {"\\#0", 7.0, "#7"},
      {"*-0", 7.0, "7"},
      {"General", 0.1, "0.1"},
      {"", -42.5, "-42.5"},
      {"@", 12.0, "12"},
      {"\"N/A\"", 12.0, "N/A"},
      {"0;0;0;@", 1.0, "1"},
      {"0", 1e300 * 1e10, "Infinity"},
      {"0", std::nan(""), "NaN"},
      // Dates and times (day 0 is 30 December 1899).
      {"yyyy-mm-dd hh:mm:ss", 45000.75, "2023-03-15 18:00:00"},
      {"dddd d mmmm yyyy", 45000.0, "Wednesday 15 March 2023"},
      {"ddd, mmm d", 45000.0, "Wed, Mar 15"},
      {"mmmmm", 45000.0, "M"},
      {"h:mm AM/PM", 45000.5 + 1.0 / 24, "1:00 PM"},
      {"h:mm a/p", 45000.0, "12:00 a"},
      {"mm:ss", 0.5 + 90.0 / 86400, "01:30"},
      {"yy.mm", 1.0, "99.12"},
      {"yyyy", -1.0, "1899"},
      {"yyyy-mm-dd", -693593.0, "0001-01-01"},
      {"yyyy-mm-dd", -693959.0, "0000-01-01"},
      {"yyyy", -693960.0, "<failed>"},
      {"yyyy-mm-dd", 2958465.5, "9999-12-31"},
      {"yyyy", 2958466.0, "<failed>"},
      {"yyyy", 3e6, "<failed>"},
      {"yyyy", 1e300, "<failed>"},
  };
  for (const auto &c : cases) EXPECT_EQ(PrintBy(c.format, c.value), c.expected) << "format " << c.format;
}

TEST(EstrXLFormat, RefusesMalformedFormatsAndShortBuffers) {
  // These are refused when the format is created, not when a number is printed. Among them are
  // unfinished quotes and escapes, a fifth section, a second exponent, digits mixed with date
  // letters, and forms that aren't supported, such as conditions, elapsed hours and fractions of a
  // second.
  for (const char *text : {"\"open", "0\\", "_", "0*", "[Red", "[>100]0", "[h]:mm", "0;0;0;0;0",
                           "0.0E+", "E+0", "0 yy", "0@", "General 0", "abc", "hh:mm:ss.00", "0E+0E+0"}) {
    Eerr_ErrorReport *err = nullptr;
    int32_t kind = 99;
    EXPECT_EQ(estr_XLFormatCreate(text, &kind, &err), nullptr) << text;
    ASSERT_NE(err, nullptr) << text;
    EXPECT_STREQ(err->reporter, "estr_XLFormatCreate");
    EXPECT_EQ(err->code, 3);
    eerr_DeleteErrorReportEx(&err);
  }

  Eerr_ErrorReport *err = nullptr;
  int32_t kind = -1;
  Estr_XLFormat *format = estr_XLFormatCreate("m/d/yy", &kind, &err);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(kind, ESTR_XLFORMAT_DATE);
  // The date would print as "3/15/23", 7 characters and a terminator, so 6 bytes are too few. The
  // buffer is emptied rather than left with a shortened date, which could pass for a real one.
  char small[6] = "xxxxx";
  EXPECT_EQ(estr_XLFormatPrintNumber(45000.0, format, small, sizeof small, 0, &err), EMSC_FALSE);
  EXPECT_STREQ(small, "");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 6);
  eerr_DeleteErrorReportEx(&err);
  // The same date format is refused with code 3 when the fifth argument is 1; a missing format
  // gives code 2.
  EXPECT_EQ(estr_XLFormatPrintNumber(1.0, format, small, sizeof small, 1, &err), EMSC_FALSE);
  EXPECT_EQ(err->code, 3);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(estr_XLFormatPrintNumber(1.0, nullptr, small, sizeof small, 0, &err), EMSC_FALSE);
  EXPECT_EQ(err->code, 2);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(estr_XLFormatPrintNumber(1.0, format, nullptr, 0, 0, nullptr), EMSC_FALSE);
  estr_XLFormatFree(format);
  // Freeing a null format is allowed, which the allocation sweep below relies on.
  estr_XLFormatFree(nullptr);

  for (const char *text : {"0", "General", "@"}) {
    EXPECT_NE(format = estr_XLFormatCreate(text, &kind, nullptr), nullptr);
    estr_XLFormatFree(format);
  }
  // Holds the kind from the last round of the loop, the "@" format.
  EXPECT_EQ(kind, ESTR_XLFORMAT_TEXT);

  SweepAllocationFailures([](Eerr_ErrorReport **e) {
    Estr_XLFormat *f = estr_XLFormatCreate("#,##0.00;[Red](#,##0.00)", nullptr, e);
    // Runs for failed creations as well, where it gets null.
    estr_XLFormatFree(f);
    return f != nullptr;
  });
}

TEST(EstrPath, PiecesFitTheBuffer) {
  using Piece = char *(*)(const char *, char *, int32_t);
  // The path part loses its trailing separators, except that the root stays "/". An extension is
  // looked for in the last component only, so the dot in "/data.d/lanier" doesn't count. The
  // non-node part cuts ":Layer_1" or "(:Layer_1)" from the end, but keeps a colon in a directory
  // name, a drive letter as in "c:x.img", and brackets without a colon, as in "photo(1).img".
  struct {
    Piece piece;
    const char *name, *expected;
  } cases[] = {
      {estr_GetPathPart, "/data/lanier.img", "/data"},
      {estr_GetPathPart, "/lanier.img", "/"},
      {estr_GetPathPart, "lanier.img", ""},
      {estr_GetPathPart, "a//b", "a"},
      {estr_GetPathPart, "/d/sub/", "/d/sub"},
      {estr_GetNamePart, "/data/lanier.img", "lanier.img"},
      {estr_GetNamePart, "lanier.img", "lanier.img"},
      {estr_GetNamePart, "/data/", ""},
      {estr_GetExtPart, "/data/lanier.IMG", "IMG"},
      {estr_GetExtPart, "/data.d/lanier", ""},
      {estr_GetExtPart, "a.tar.gz", "gz"},
      {estr_GetExtPart, "name.", ""},
      {estr_GetNonNodePart, "/d/x.img(:Layer_1)", "/d/x.img"},
      {estr_GetNonNodePart, "/d/x (copy).img(:Layer_1:sub)", "/d/x (copy).img"},
      {estr_GetNonNodePart, "/d/x.img:Layer_1", "/d/x.img"},
      {estr_GetNonNodePart, "/d:e/x.img", "/d:e/x.img"},
      {estr_GetNonNodePart, "c:/d/x.img", "c:/d/x.img"},
      {estr_GetNonNodePart, "c:x.img", "c:x.img"},
      {estr_GetNonNodePart, "c:x.img:Layer_1", "c:x.img"},
      {estr_GetNonNodePart, "photo(1).img", "photo(1).img"},
      {estr_GetNonNodePart, nullptr, ""},
  };
  for (const auto &c : cases) {
    // Starts with other text, so an empty result proves that the call wrote the terminator.
    char buffer[256] = "junk";
    EXPECT_EQ(c.piece(c.name, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, c.expected) << (c.name ? c.name : "null");
  }
  // Cut to fit and always terminated; nothing written past the size.
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // A size of 4 leaves room for 3 characters and the terminator; the fill byte at index 4 must
  // survive.
  EXPECT_EQ(estr_GetNamePart("/d/abcdefgh.img", buffer, 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], '#');
  std::memset(buffer, '#', sizeof buffer);
  // With a size of 1 only the terminator fits, so the text is empty but the call still succeeds.
  EXPECT_EQ(estr_GetPathPart("/a/b", buffer, 1), buffer);
  EXPECT_STREQ(buffer, "");
  // With no room even for a terminator, or no buffer at all, the result is null and nothing is
  // written.
  EXPECT_EQ(estr_GetExtPart("a.b", buffer, 0), nullptr);
  EXPECT_EQ(estr_GetExtPart("a.b", nullptr, 8), nullptr);
  EXPECT_EQ(buffer[1], '#');
}

TEST(EstrPath, IsFileAndSeparators) {
  // The directory has to outlive the checks on the file made inside it.
  const taviron::testing::TempDir scratch("estr_test");
  const std::string dir = scratch.str();
  const std::string file = dir + "/f.txt";
  std::FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(estr_IsFile(file.c_str()));
  // A directory exists but isn't a file, so the call tests for more than existence.
  EXPECT_FALSE(estr_IsFile(dir.c_str()));
  EXPECT_FALSE(estr_IsFile((dir + "/missing").c_str()));
  EXPECT_FALSE(estr_IsFile(nullptr));

  // An array rather than a literal, so that the separators can be changed in place.
  char path[] = "c:\\data\\x.img";
  EXPECT_STREQ(estr_ConvertPathNT(path), "c:/data/x.img");
}

TEST(EstrEnvironment, PutGetCheckAndExpand) {
  // The environment keeps its own copy: the caller's buffer may go.
  char *value = estr_Duplicate("/opt/taviron");
  EXPECT_EQ(estr_PutEnv("ESTR_TEST_HOME", value), 0);
  emsc_HeapFree(value);
  EXPECT_EQ(Take(estr_GetEnv("ESTR_TEST_HOME")), "/opt/taviron");
  EXPECT_TRUE(estr_CheckEnv("ESTR_TEST_HOME"));
  EXPECT_EQ(estr_PutEnv("ESTR_TEST_HOME", ""), 0); // unset by the print daemon: defined but empty
  EXPECT_TRUE(estr_CheckEnv("ESTR_TEST_HOME"));
  // Defined but empty gives an empty text; an unset variable gives null.
  EXPECT_EQ(Take(estr_GetEnv("ESTR_TEST_HOME")), "");
  unsetenv("ESTR_TEST_UNSET");
  EXPECT_FALSE(estr_CheckEnv("ESTR_TEST_UNSET"));
  EXPECT_EQ(estr_GetEnv("ESTR_TEST_UNSET"), nullptr);
  // An empty name, or one containing "=", can't name an environment variable and is refused with
  // -1.
  for (const char *bad : {"", "A=B"}) EXPECT_EQ(estr_PutEnv(bad, "x"), -1);
  EXPECT_EQ(estr_PutEnv(nullptr, "x"), -1);

  setenv("ESTR_TEST_HOME", "/opt/taviron", 1);
  // A variable that names itself would expand for ever, so the expansion has to give up and return
  // null.
  setenv("ESTR_TEST_LOOP", "$ESTR_TEST_LOOP", 1);
  // Without a buffer the expanded path is made on the heap for the caller to free.
  EXPECT_EQ(Take(estr_PathExpand("$ESTR_TEST_HOME/etc", nullptr, 0)), "/opt/taviron/etc");
  char buffer[256];
  EXPECT_EQ(estr_PathExpand("${ESTR_TEST_HOME}/bin", buffer, 255), buffer);
  EXPECT_STREQ(buffer, "/opt/taviron/bin");
  char small[8] = "junk";
  // The value has 12 characters and needs 13 bytes, so 8 are too few; the result is null and the
  // buffer is emptied instead of holding a cut path.
  EXPECT_EQ(estr_PathExpand("$ESTR_TEST_HOME", small, sizeof small), nullptr);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(estr_PathExpand("$ESTR_TEST_LOOP", buffer, 255), nullptr);
  EXPECT_EQ(estr_PathExpand(nullptr, nullptr, 0), nullptr);

  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(Take(estr_StringExpand("file://$ESTR_TEST_HOME/help", &err)), "file:///opt/taviron/help");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(estr_StringExpand("x${ESTR_TEST_LOOP}", &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "estr_StringExpand");
  eerr_DeleteErrorReportEx(&err);
}

TEST(EstrEnvironment, ArgsGetReadsThisProcessCommandLine) {
  Eerr_ErrorReport *err = nullptr;
  int32_t count = -1;
  char **args = estr_ArgsGet(&count, &err);
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(err, nullptr);
  ASSERT_GE(count, 1);
  // glibc keeps the program's name as it was invoked in this variable, which gives an independent
  // value to compare with.
  EXPECT_STREQ(args[0], program_invocation_name);
  // The array ends with a null that the count leaves out, as argv does.
  EXPECT_EQ(args[count], nullptr);
  // The strings and the array are separate blocks, so the strings go first, while the array can
  // still be read.
  for (int32_t i = 0; i < count; ++i) emsc_HeapFree(args[i]);
  emsc_HeapFree(args);

  SweepAllocationFailures([](Eerr_ErrorReport **e) {
    int32_t n = -1;
    char **v = estr_ArgsGet(&n, e);
    if (!v) {
      // The count starts at -1, so 0 shows that a failed call sets it and a loop over it does
      // nothing.
      EXPECT_EQ(n, 0);
      return false;
    }
    for (int32_t i = 0; i < n; ++i) emsc_HeapFree(v[i]);
    emsc_HeapFree(v);
    return true;
  });
}

TEST(EstrUnicode, ConversionsCopiesAndLengths) {
  EXPECT_EQ(Take16(estr_Ascii2Unicode("Caf\xe9")), u"Caf\u00e9");
  // The 8-bit side is Latin-1, not plain ASCII: U+00E9 becomes the byte 0xE9, while the Hebrew and
  // Chinese characters have no place there and become one "?" each.
  EXPECT_EQ(Take(estr_Unicode2Ascii(u"Caf\u00e9 \u05d0\u4e2d")), "Caf\xe9 ??");
  EXPECT_EQ(estr_Ascii2Unicode(nullptr), nullptr);
  EXPECT_EQ(estr_Unicode2Ascii(nullptr), nullptr);
  EXPECT_EQ(estr_UnicodeStrLen(u"abc"), 3);
  EXPECT_EQ(estr_UnicodeStrLen(nullptr), 0);
  EXPECT_EQ(Take16(estr_UnicodeStrDup(u"x\u00e9")), u"x\u00e9");
  EXPECT_EQ(estr_UnicodeStrDup(nullptr), nullptr);
  EXPECT_EQ(Take16(estr_UnicodeStrCat(u"ab", u"cd")), u"abcd");
  EXPECT_EQ(Take16(estr_UnicodeStrCat(nullptr, u"cd")), u"cd");
  // Null counts as empty when joining, so two nulls give an empty heap text, not null, and it
  // still has to be freed.
  EXPECT_EQ(Take16(estr_UnicodeStrCat(nullptr, nullptr)), u"");
}

TEST(EstrUnicode, VisualOrderReversesRightToLeftRuns) {
  struct {
    // Logical is the order in which the text is read, visual the order from left to right on
    // screen. Four Hebrew letters followed by " 123" come out as "123 " and the letters reversed:
    // the run turns around as a whole, while the number inside it keeps its digits in order.
    const char16_t *logical, *visual;
  } cases[] = {
      {u"plain text (1)", u"plain text (1)"},
      {u"\u05e9\u05dc\u05d5\u05dd", u"\u05dd\u05d5\u05dc\u05e9"},
      // Numbers keep their digit order; the space between takes the run's direction.
      {u"\u05e9\u05dc\u05d5\u05dd 123", u"123 \u05dd\u05d5\u05dc\u05e9"},
      {u"\u05d0 1,234.5 \u05d1", u"\u05d1 1,234.5 \u05d0"},
      {u"\u05d0 50% \u05d1", u"\u05d1 50% \u05d0"},
      {u"\u0639\u062f\u062f \u0661\u0662\u0663", u"\u0661\u0662\u0663 \u062f\u062f\u0639"},
      // Left-to-right text around a run stays in place; trailing neutrals stay outside the run.
      {u"abc \u05d0\u05d1\u05d2 def", u"abc \u05d2\u05d1\u05d0 def"},
      {u"12 \u05d0\u05d1!", u"12 \u05d1\u05d0!"},
      // Brackets inside a run are mirrored.
      {u"\u05d0\u05d1 (\u05d2\u05d3) \u05d4\u05d5", u"\u05d5\u05d4 (\u05d3\u05d2) \u05d1\u05d0"},
      // Lines are reordered one by one.
      {u"\u05d0\u05d1\n\u05d2\u05d3\r\nx", u"\u05d1\u05d0\n\u05d3\u05d2\r\nx"},
      // A combining mark stays after its base; a surrogate pair stays whole.
      {u"\u05e9\u05b8\u05dc", u"\u05dc\u05e9\u05b8"},
      {u"\U00010900\u05d0", u"\u05d0\U00010900"},
      {u"", u""},
  };
  for (const auto &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Take16(estr_TranslateTextToVisualUC(c.logical, &err)), c.visual);
    EXPECT_EQ(err, nullptr);
  }
  EXPECT_EQ(estr_TranslateTextToVisualUC(nullptr, nullptr), nullptr);
  // The 8-bit version leaves left-to-right text, accented letters and brackets as they are.
  EXPECT_EQ(Take(estr_TranslateTextToVisual("Caf\xe9 (1)", nullptr)), "Caf\xe9 (1)");

  Eerr_ErrorReport *err = nullptr;
  {
    // One failed allocation is enough to make the conversion return null with a report, rather
    // than hand back the text in its logical order.
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(estr_TranslateTextToVisualUC(u"\u05d0", &err), nullptr);
  }
  ASSERT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}
