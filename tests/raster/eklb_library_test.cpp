// Kernel libraries: the text written and read back, what the parser refuses, the library
// operations, the package's rule for a filled error slot and saves that fail.
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "egda_pixel.h"
#include "eklb.h"
#include "elex.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::ReadText;
using taviron::testing::Reported;
using taviron::testing::TempDir;
using taviron::testing::WriteText;
using Matrix = std::vector<std::vector<double>>;
using taviron::lower::MatrixPtr;

struct KernelDeleter {
  void operator()(Eklb_Kernel *k) const { eklb_FreeKernel(k); }
};
using Kernel = std::unique_ptr<Eklb_Kernel, KernelDeleter>;
// A library owns the kernels in it, so a kernel that was added must be released from its Kernel
// pointer, or it would be freed twice.
struct LibraryDeleter {
  void operator()(Edlm_List *l) const { eklb_CloseKernelLibrary(l); }
};
using Library = std::unique_ptr<Edlm_List, LibraryDeleter>;

// values must have at least one row, because values[0] is read without a test; kernels without
// values are made with eklb_CreateKernel directly.
Kernel Make(const char *name, const Matrix &values, const char *description = "") {
  const auto rows = static_cast<int32_t>(values.size()), columns = static_cast<int32_t>(values[0].size());
  Kernel kernel(eklb_CreateKernel(name, description, rows, columns, nullptr, nullptr));
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < columns; ++j) taviron::lower::At<double>(*kernel->matrix, i, j) = values[i][j];
  return kernel;
}

// Reads the elements as doubles, so it may be used only on kernels whose matrix is f64.
Matrix Values(const Eklb_Kernel &kernel) {
  const Egda_BaseData &m = *kernel.matrix;
  Matrix values(static_cast<std::size_t>(m.rows), std::vector<double>(static_cast<std::size_t>(m.columns)));
  for (int32_t i = 0; i < m.rows; ++i)
    for (int32_t j = 0; j < m.columns; ++j) values[i][j] = taviron::lower::At<double>(m, i, j);
  return values;
}

// The list stores pointers to kernels and edlm_GetAddr gives the address of the stored pointer,
// hence the extra dereference. The index must be in range, since the address is used unchecked,
// and the kernel stays the library's.
Eklb_Kernel *At(Edlm_List *library, int32_t i) { return *static_cast<Eklb_Kernel **>(edlm_GetAddr(library, i, nullptr)); }

// The names come in list order, so comparing them also checks where an operation put a kernel.
std::vector<std::string> Names(Edlm_List *library) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < edlm_CountList(library, nullptr); ++i) names.emplace_back(At(library, i)->name);
  return names;
}

// A library of the kernels, which it takes.
Library LibraryOf(std::vector<Kernel> kernels) {
  // Parsing an empty text succeeds and gives a library without kernels, to which the given ones
  // are added.
  Library library(eklb_Parse(EKLB_SOURCE_TEXT, "", nullptr));
  // release() hands the kernel over, and the return value of 1 confirms that the library took it.
  // The names must differ, since a name already in the library is turned down with 0.
  for (Kernel &k : kernels) EXPECT_EQ(eklb_AddKernelToLibrary(library.get(), k.release(), nullptr), 1);
  return library;
}

// eklb_WriteKernel prints to a stdio stream, so the text goes through a file in a temporary
// folder.
std::string TextOf(const Eklb_Kernel *kernel) {
  TempDir dir("eklb_text");
  const std::string path = dir / "k.klb";
  FILE *file = std::fopen(path.c_str(), "w");
  ErrorSlot err;
  eklb_WriteKernel(file, kernel, &err);
  // The stream has to be closed before the file is read, as buffered text may reach it only then.
  std::fclose(file);
  EXPECT_FALSE(err) << Chain(err);
  return ReadText(path);
}

TEST(KernelLibraryText, WritesOneBlockPerKernel) {
  const Kernel box = Make("box", {{1, 1}, {1, 1}}, "none");
  // The size is given as rows, then columns. A comma follows each value but the last, which takes
  // the semicolon that ends the kernel; the line breaks between rows are only layout.
  EXPECT_EQ(TextOf(box.get()), "\"box\"\n\t\"none\"\n\t2, 2 :\n\t1, 1, \n\t1, 1; \n");
  // Quotes and backslashes inside a name gain a backslash, as a bare quote would end the string.
  // The value 0.1 is written with 17 significant digits, enough to read the same double back,
  // while -0.5 and 3 need no more than they show.
  const Kernel quoted = Make("say \"hi\" \\ there", {{-0.5, 0.1, 3}});
  EXPECT_EQ(TextOf(quoted.get()), "\"say \\\"hi\\\" \\\\ there\"\n\t\"\"\n\t1, 3 :\n\t-0.5, 0.10000000000000001, 3; \n");
}

// Names, descriptions, sizes and values come back exactly, whatever the names hold.
TEST(KernelLibraryText, SavedLibrariesReadBack) {
  TempDir dir("eklb_roundtrip");
  const std::string path = dir / "kernels.klb";
  // The smallest subnormal and the largest finite double, the two ends of the range a value can
  // have.
  const double tiny = std::numeric_limits<double>::denorm_min(), huge = std::numeric_limits<double>::max();
  // Exactly the longest string the scanner reads; one character more is refused when saving.
  const std::string long_description(ELEX_MAX_TOKEN_LENGTH, 'x');
  std::vector<Kernel> kernels;
  kernels.push_back(Make("plain", {{0.1, -0.5, 1.0 / 3}, {1e-300, tiny, -huge}}, "three by two"));
  // Ends in an escaped backslash right before the closing quote, and holds a negative zero and a
  // line break in the description.
  kernels.push_back(Make("with \"quotes\" and \\ backslashes\\", {{-0.0}}, "a\nline break"));
  // An empty name is a valid name, and this kernel has three rows of one column.
  kernels.push_back(Make("", {{123456789012345678.0}, {-7}, {2.5e-8}}, long_description.c_str()));
  // Comment marks inside a quoted string must be read as text.
  kernels.push_back(Make("# not a comment /* nor this */", {{1}}));
  Library written = LibraryOf(std::move(kernels));
  ErrorSlot err;
  eklb_SaveKernelLibrary(written.get(), path.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  Library read(eklb_OpenKernelLibrary(path.c_str(), &err));
  ASSERT_TRUE(read) << Chain(err);
  // Stops the test if the count is wrong, because At would use an address outside the list.
  ASSERT_EQ(edlm_CountList(read.get(), nullptr), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const Eklb_Kernel &a = *At(written.get(), i), &b = *At(read.get(), i);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.description, b.description);
    const Matrix va = Values(a), vb = Values(b);
    ASSERT_EQ(va.size(), vb.size()) << a.name;
    for (std::size_t r = 0; r < va.size(); ++r) {
      ASSERT_EQ(va[r].size(), vb[r].size());
      // The bytes are compared because -0.0 == 0.0 holds: a lost sign would pass an ordinary
      // comparison.
      for (std::size_t c = 0; c < va[r].size(); ++c)
        EXPECT_EQ(std::memcmp(&va[r][c], &vb[r][c], sizeof(double)), 0) << a.name << " " << va[r][c] << " " << vb[r][c];
    }
  }
  // The folder may hold kernels.klb alone, so the distance between the iterators, its number of
  // entries, is 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a temporary file stayed";
}

// Libraries are shared by processes of any locale: where the numeric locale has a decimal comma a
// kernel is written as the C locale writes it, and a saved library reads back whole.
TEST(KernelLibraryText, ValuesKeepTheirDecimalPointUnderADecimalCommaLocale) {
  TempDir dir("eklb_comma");
  const std::string path = dir / "kernels.klb";
  taviron::testing::DecimalCommaLocale comma;
  // The test needs such a locale to mean anything, so it is skipped where none can be set.
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  const Kernel quoted = Make("fractions", {{-0.5, 0.1, 3}});
  // The comma separates values in this format, so -0.5 written as "-0,5" would read back as two
  // values, -0 and 5.
  EXPECT_EQ(TextOf(quoted.get()), "\"fractions\"\n\t\"\"\n\t1, 3 :\n\t-0.5, 0.10000000000000001, 3; \n");
  std::vector<Kernel> kernels;
  kernels.push_back(Make("quarter", {{0.25, -1.5}}));
  Library written = LibraryOf(std::move(kernels));
  ErrorSlot err;
  eklb_SaveKernelLibrary(written.get(), path.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  Library read(eklb_OpenKernelLibrary(path.c_str(), &err));
  ASSERT_TRUE(read) << Chain(err);
  ASSERT_EQ(edlm_CountList(read.get(), nullptr), 1);
  EXPECT_EQ(Values(*At(read.get(), 0)), (Matrix{{0.25, -1.5}}));
}

// A kernel whose name is taken gets "_Duplicate_Name" appended until the name is free. The third
// "a" finds one suffix in use and ends with two; the kernel that is itself called
// "a_Duplicate_Name" finds its own name and the next one in use and ends with three in all.
TEST(KernelLibraryText, DuplicateNamesTakeTheSuffix) {
  const std::string text = R"("a" "" 1, 1 : 1; "a" "" 1, 1 : 2; "b" "" 1, 1 : 3; "a" "" 1, 1 : 4;
                              "a_Duplicate_Name" "" 1, 1 : 5;)";
  ErrorSlot err;
  Library library(eklb_Parse(EKLB_SOURCE_TEXT, text.c_str(), &err));
  ASSERT_TRUE(library) << Chain(err);
  EXPECT_EQ(Names(library.get()),
            (std::vector<std::string>{"a", "a_Duplicate_Name", "b", "a_Duplicate_Name_Duplicate_Name",
                                      "a_Duplicate_Name_Duplicate_Name_Duplicate_Name"}));
  // A duplicate whose name would grow past what reads back is refused.
  const std::string name(ELEX_MAX_TOKEN_LENGTH - 10, 'n');
  // The suffix has 15 characters, so the second name would grow to the limit - 10 + 15, five
  // characters more than the scanner reads.
  const std::string twice = "\"" + name + "\" \"\" 1, 1 : 1;\n\"" + name + "\" \"\" 1, 1 : 1;\n";
  EXPECT_FALSE(eklb_Parse(EKLB_SOURCE_TEXT, twice.c_str(), &err));
  EXPECT_NE(Chain(err).find("eklb_AddKernel #3"), std::string::npos) << Chain(err);
}

// Each text must yield no library and a report whose chain names the function and code that
// noticed the problem. Too few values are noticed at the end of the kernel, too many at the first
// value that has no room.
TEST(KernelLibraryText, RefusesWhatDoesNotFit) {
  const struct {
    // The cause is looked up as a substring of the whole chain, so it may stand at any depth below
    // the report of eklb_Parse.
    const char *text, *cause;
  } cases[] = {
      {R"("k" "" 3, 3 : 1, 2, 3, 4, 5, 6, 7, 8;)", "eklb_CheckSize #1: Size mismatch on matrix"},
      {R"("k" "" 3, 3 : 1, 2, 3, 4, 5, 6, 7, 8, 9, 10;)", "eklb_AddNumber #2: Size mismatch in matrix"},
      {R"("k" "" 0, 3 : 1;)", "eklb_AddNumber #2: Size mismatch in matrix"},
      {R"("k" "" 3, 0 : 1;)", "eklb_AddNumber #2: Size mismatch in matrix"},
      {R"("k" "" 0, 3 : ;)", "elex_Parse #5: Syntax error"},
      {R"("k" "" 1.5, 1 : 1;)", "elex_Parse #5: Syntax error"},
      {R"("k" "" 1, 1 : 0x10;)", "elex_Parse #5: Syntax error"},
      {R"("k" "" 1, 1 : nan;)", "elex_Parse #5: Syntax error"},
      {R"("k" "" 1, 1 : 1)", "elex_Parse #5: Syntax error"},
      {R"("k" 1, 1 : 1;)", "elex_Parse #5: Syntax error"},
      {R"("k" "" 100000, 100000 : 1;)", "eklb_AddKernel #2"},
      {R"("k" "" 2048, 2049 : 1;)", "eklb_AddKernel #2"},
      {R"("k" "" 99999999999999999999999, 0 : 1;)", "eklb_AddKernel #2"},
      {R"("ok" "" 1, 1 : 1; "k" "" 1, 1 : 1e999;)", "elex_Scanner #10"},
      {R"("k" "" 1, 1 : 1; "unterminated)", "elex_Scanner #6"},
  };
  // The limit on size lies between 2048 x 2048 = 4194304 elements, which is accepted, and 2048 x
  // 2049 = 4196352. The product 100000 x 100000 does not even fit 32 bits. Where a good kernel
  // precedes the bad one, it is dropped too: a parse gives the whole library or nothing.
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_FALSE(eklb_Parse(EKLB_SOURCE_TEXT, c.text, &err)) << c.text;
    EXPECT_TRUE(Reported(err, "eklb_Parse", 1, "Error parsing file")) << Chain(err);
    EXPECT_NE(Chain(err).find(c.cause), std::string::npos) << c.text << "\n" << Chain(err);
  }
  ErrorSlot err;
  TempDir dir("eklb_missing");
  // Opening a file adds its own report on top of the parser's.
  EXPECT_FALSE(eklb_OpenKernelLibrary((dir / "missing.klb").c_str(), &err));
  EXPECT_TRUE(Reported(err, "eklb_OpenKernelLibrary", 1, "Error parsing kernel library file")) << Chain(err);
  // The first argument must name a kind of source; 7 is refused with code 2, unlike a text that
  // fails to parse, which gives code 1.
  EXPECT_FALSE(eklb_Parse(7, "", &err));
  EXPECT_TRUE(Reported(err, "eklb_Parse", 2)) << Chain(err);
  // The largest kernel allowed is made (and then found short of values).
  EXPECT_FALSE(eklb_Parse(EKLB_SOURCE_TEXT, R"("k" "" 2048, 2048 : 1;)", &err));
  // Reaching the final count of values shows that the 2048 x 2048 kernel had passed the size
  // limit, which would have failed earlier in eklb_AddKernel.
  EXPECT_NE(Chain(err).find("eklb_CheckSize #1"), std::string::npos) << Chain(err);
}

// The parser's value action stores doubles: local data whose matrix holds other elements (or none)
// was written past the end of its buffer.
TEST(KernelLibraryText, ValuesGoOnlyIntoAnF64Matrix) {
  // Calls the value action directly, since a parsed text does not let the test choose the matrix
  // type.
  const struct {
    const char *name;
    int32_t type; // -1: no matrix
  } cases[] = {{"u8", EGDA_TYPE_U8}, {"s32", EGDA_TYPE_S32}, {"c128", EGDA_TYPE_C128}, {"none", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Eklb_LocalData *local = eklb_LocalDataInit();
    ASSERT_TRUE(local);
    // A 2 x 2 matrix has room for one value, so only the element type can be the reason for the
    // refusal.
    Egda_BaseData *matrix = c.type < 0 ? nullptr : egda_BaseDataCreate(2, 2, c.type, EGDA_MATRIX, nullptr, nullptr);
    local->matrix = matrix;
    // The action has no error slot: it returns -1 and leaves its report in the local data.
    EXPECT_EQ(eklb_AddNumber(local, 1.5), -1);
    EXPECT_TRUE(Reported(local->report, "eklb_AddNumber", 1, "Error in matrix")) << Chain(local->report);
    // The report and the matrix belong to the test here and are deleted one by one; then the list
    // held by the local data is freed, and the local data itself last.
    eerr_DeleteErrorReportEx(&local->report);
    egda_BaseDataDelete(matrix, nullptr);
    eklb_FreeKernelList(local);
    eklb_LocalDataFree(local);
  }
  // An f64 matrix takes its values.
  Eklb_LocalData *local = eklb_LocalDataInit();
  Egda_BaseData *matrix = egda_BaseDataCreate(1, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  local->matrix = matrix;
  // The position of the next value is kept in the local data between calls: the first goes to (0,
  // 0) and the second to (0, 1).
  EXPECT_EQ(eklb_AddNumber(local, 1.5), 0);
  EXPECT_EQ(eklb_AddNumber(local, -2.0), 0);
  EXPECT_EQ(taviron::lower::At<double>(*matrix, 0, 1), -2.0);
  EXPECT_FALSE(local->report);
  egda_BaseDataDelete(matrix, nullptr);
  eklb_FreeKernelList(local);
  eklb_LocalDataFree(local);
}

// Creating writes the file at once, and a path that already exists is refused without touching its
// content.
TEST(KernelLibraryFiles, CreateMakesAnEmptyLibraryOnce) {
  TempDir dir("eklb_create");
  const std::string path = dir / "new.klb";
  ErrorSlot err;
  Library library(eklb_CreateKernelLibrary(path.c_str(), &err));
  ASSERT_TRUE(library) << Chain(err);
  EXPECT_EQ(edlm_CountList(library.get(), nullptr), 0);
  EXPECT_TRUE(fs::exists(path));
  // Gives the file content of its own, so that a second create that truncated or rewrote it would
  // show in the comparison below.
  WriteText(path, "\"kept\" \"\" 1, 1 : 1;");
  EXPECT_FALSE(eklb_CreateKernelLibrary(path.c_str(), &err));
  EXPECT_TRUE(Reported(err, "eklb_CreateKernelLibrary", 1, "File already exists")) << Chain(err);
  EXPECT_EQ(ReadText(path), "\"kept\" \"\" 1, 1 : 1;");
  // The parent folder does not exist, so the file cannot be made: code 2, as opposed to code 1 for
  // an existing file.
  EXPECT_FALSE(eklb_CreateKernelLibrary((dir / "no/such/folder.klb").c_str(), &err));
  EXPECT_TRUE(Reported(err, "eklb_CreateKernelLibrary", 2, "Error creating file")) << Chain(err);
}

// One library is taken through the operations in turn, so each step depends on the state left by
// the one before. The return value tells who owns the kernel afterwards: 1 means the library took
// it, 0 that it stays with the caller.
TEST(KernelLibraryOperations, AddReplaceDeleteAndLookUp) {
  std::vector<Kernel> first;
  first.push_back(Make("a", {{1}}));
  first.push_back(Make("b", {{2}}));
  Library library = LibraryOf(std::move(first));
  ErrorSlot err;

  const Kernel another = Make("a", {{9}});
  // A name already in the library is an ordinary outcome, not an error: the result is 0 and the
  // slot stays empty.
  EXPECT_EQ(eklb_AddKernelToLibrary(library.get(), another.get(), &err), 0);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(Names(library.get()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Values(*another), (Matrix{{9}}));

  const Kernel named_b = Make("b", {{8}});
  // Putting a kernel named "b" in place of "a" would give two kernels of that name, so it is
  // turned down without a report and "a" keeps its value.
  EXPECT_EQ(eklb_ReplaceKernelInLibrary(library.get(), "a", named_b.get(), &err), 0);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(Values(*eklb_GetKernel(library.get(), "a", &err)), (Matrix{{1}}));

  Kernel c = Make("c", {{3}});
  EXPECT_EQ(eklb_ReplaceKernelInLibrary(library.get(), "a", c.get(), &err), 1);
  // Compares addresses: the library holds the very kernel it was given, not a copy. The release
  // ends the ownership of c, which the library has had since the call above.
  EXPECT_EQ(eklb_GetKernel(library.get(), "c", &err), c.release());
  Kernel renewed = Make("c", {{4}});
  // A kernel may replace one of its own name, since the only holder of the name is the one that
  // goes.
  EXPECT_EQ(eklb_ReplaceKernelInLibrary(library.get(), "c", renewed.get(), &err), 1);
  (void)renewed.release();
  Eklb_Kernel *held = eklb_GetKernel(library.get(), "c", &err);
  // The stored kernel must not be freed when it replaces itself; the value read from it below
  // would otherwise come from freed memory.
  EXPECT_EQ(eklb_ReplaceKernelInLibrary(library.get(), "c", held, &err), 1); // itself: kept
  // "c" stands first, where "a" was: a replacement keeps the position in the list.
  EXPECT_EQ(Names(library.get()), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Values(*At(library.get(), 0)), (Matrix{{4}}));

  EXPECT_EQ(eklb_ReplaceKernelInLibrary(library.get(), "zz", named_b.get(), &err), 0);
  EXPECT_TRUE(Reported(err, "eklb_ReplaceKernelInLibrary", 2, "Kernel not found")) << Chain(err);
  // Names are matched with regard to case, so "C" does not find "c".
  EXPECT_EQ(eklb_GetKernel(library.get(), "C", &err), nullptr);
  EXPECT_TRUE(Reported(err, "eklb_GetKernel", 3, "Kernel not found")) << Chain(err);
  EXPECT_EQ(err->next, nullptr);

  Estr_StringList *names = eklb_GetKernelNames(library.get(), &err);
  ASSERT_TRUE(names) << Chain(err);
  ASSERT_EQ(names->count, 2);
  EXPECT_STREQ(names->strings[0], "c");
  EXPECT_STREQ(names->strings[1], "b");
  // The caller owns the list of names and must delete it.
  estr_StringListDelete(names, nullptr);

  eklb_DeleteKernelFromLibrary(library.get(), "c", &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(Names(library.get()), (std::vector<std::string>{"b"}));
  // The first deletion removed the kernel, so the same call now finds nothing and reports code 4.
  eklb_DeleteKernelFromLibrary(library.get(), "c", &err);
  EXPECT_TRUE(Reported(err, "eklb_DeleteKernelFromLibrary", 4, "Kernel not found")) << Chain(err);

  EXPECT_EQ(eklb_AddKernelToLibrary(nullptr, named_b.get(), &err), 0);
  EXPECT_TRUE(Reported(err, "eklb_AddKernelToLibrary", 1, "Error in kernel list")) << Chain(err);

  // eklb_FreeKernelList takes the address of a structure that begins with the list pointer. It
  // closes the list and sets that pointer to null, and the member behind it must stay as it was.
  struct Holder {
    Edlm_List *library;
    int32_t other;
  } holder{library.release(), 5};
  eklb_FreeKernelList(&holder);
  EXPECT_EQ(holder.library, nullptr);
  EXPECT_EQ(holder.other, 5);
}

// A kernel without values, or without an f64 matrix, is no kernel a library file can hold: the
// library refuses to take it (the caller keeps it) rather than take it and have every later save
// of the whole library fail.
TEST(KernelLibraryOperations, KernelsTheFileCannotHoldAreNotTaken) {
  std::vector<Kernel> first;
  first.push_back(Make("a", {{1}}));
  Library library = LibraryOf(std::move(first));
  std::vector<Kernel> refused;
  // eklb_CreateKernel accepts a size of zero in either direction; the refusal comes only when the
  // library is asked to take the kernel.
  for (const auto &shape : {std::pair<int32_t, int32_t>{0, 0}, {0, 3}, {2, 0}}) {
    refused.emplace_back(eklb_CreateKernel("empty", "", shape.first, shape.second, nullptr, nullptr));
    ASSERT_TRUE(refused.back());
  }
  refused.push_back(Make("integers", {{1, 2}}));
  // The kernel owns its matrix, so the old one is deleted before another takes its place. The new
  // one has the same shape and differs only in its element type.
  egda_BaseDataDelete(refused.back()->matrix, nullptr);
  refused.back()->matrix = egda_BaseDataCreate(1, 2, EGDA_TYPE_S32, EGDA_MATRIX, nullptr, nullptr);
  refused.push_back(Make("none", {{1}}));
  egda_BaseDataDelete(refused.back()->matrix, nullptr);
  refused.back()->matrix = nullptr;
  for (Kernel &k : refused) {
    SCOPED_TRACE(k->name);
    ErrorSlot err;
    // Passes get() and not release(), because a refused kernel remains the caller's and is freed
    // by the vector.
    const int32_t added = eklb_AddKernelToLibrary(library.get(), k.get(), &err);
    EXPECT_EQ(added, 0);
    if (added) { // the library took it
      (void)k.release();
      continue;
    }
    EXPECT_TRUE(Reported(err, "eklb_AddKernelToLibrary", 3, "Invalid kernel")) << Chain(err);
    // A replacement must check the new kernel before it removes the old one, or the library would
    // lose "a" on a refusal.
    const int32_t replaced = eklb_ReplaceKernelInLibrary(library.get(), "a", k.get(), &err);
    EXPECT_EQ(replaced, 0);
    if (replaced) {
      (void)k.release();
      continue;
    }
    EXPECT_TRUE(Reported(err, "eklb_ReplaceKernelInLibrary", 5, "Invalid kernel")) << Chain(err);
    EXPECT_EQ(Names(library.get()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Values(*At(library.get(), 0)), (Matrix{{1}}));
  }
  // The library saves and reads back as it was.
  TempDir dir("eklb_refused");
  const std::string path = dir / "library.klb";
  ErrorSlot err;
  eklb_SaveKernelLibrary(library.get(), path.c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  Library read(eklb_OpenKernelLibrary(path.c_str(), &err));
  ASSERT_TRUE(read) << Chain(err);
  EXPECT_EQ(Names(read.get()), (std::vector<std::string>{"a"}));
}

TEST(KernelLibraryOperations, CreatingAndCopyingKernels) {
  ErrorSlot err;
  Egda_BaseData *wrong = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  // The matrix is 2 x 3 but the call asks for 3 x 2. A refused matrix stays with the caller, which
  // is why this one can be used again below and the integer one is deleted by hand.
  EXPECT_FALSE(eklb_CreateKernel("k", "", 3, 2, wrong, &err));
  EXPECT_TRUE(Reported(err, "eklb_CreateKernel", 2, "Invalid matrix")) << Chain(err);
  Egda_BaseData *integers = egda_BaseDataCreate(2, 3, EGDA_TYPE_S32, EGDA_MATRIX, nullptr, nullptr);
  EXPECT_FALSE(eklb_CreateKernel("k", "", 2, 3, integers, &err));
  EXPECT_TRUE(Reported(err, "eklb_CreateKernel", 2, "Invalid matrix")) << Chain(err);
  egda_BaseDataDelete(integers, nullptr);
  // A matrix whose origin lies inside a border holds fewer than its rows x columns elements from
  // there: its values were read and written past the end of its buffer.
  for (const int32_t objectType : {EGDA_MATRIX, EGDA_RASTER}) {
    SCOPED_TRACE(objectType);
    MatrixPtr bordered(egda_BaseDataCreate(3, 3, EGDA_TYPE_F64, objectType, nullptr, nullptr));
    // From cell (1, 1) of a 3 x 3 matrix only two rows of two columns remain, although rows and
    // columns still say 3.
    bordered->origin = taviron::lower::ElementAddress(*bordered, 1, 1);
    ErrorSlot refused;
    EXPECT_FALSE(eklb_CreateKernel("k", "", 3, 3, bordered.get(), &refused));
    EXPECT_TRUE(Reported(refused, "eklb_CreateKernel", 2, "Invalid matrix")) << Chain(refused);
    // Built on the stack to get round the check in eklb_CreateKernel. It owns nothing, so it must
    // not go to eklb_FreeKernel; bordered keeps the matrix.
    Eklb_Kernel held{const_cast<char *>("k"), const_cast<char *>(""), bordered.get()};
    ErrorSlot copied;
    EXPECT_FALSE(eklb_CopyKernel(&held, &copied));
    EXPECT_TRUE(Reported(copied, "eklb_CopyKernel", 1, "Invalid kernel")) << Chain(copied);
  }
  Kernel taken(eklb_CreateKernel(nullptr, nullptr, 2, 3, wrong, &err));
  ASSERT_TRUE(taken) << Chain(err);
  // An accepted matrix is taken over, not copied, so from here on it is freed with the kernel. A
  // null name is stored as an empty string.
  EXPECT_EQ(taken->matrix, wrong);
  EXPECT_STREQ(taken->name, "");

  EXPECT_FALSE(eklb_CopyKernel(nullptr, &err));
  EXPECT_TRUE(Reported(err, "eklb_CopyKernel", 1, "Invalid kernel")) << Chain(err);
  const Kernel k = Make("k", {{1, 2}, {3, 4}}, "d");
  Kernel copy(eklb_CopyKernel(k.get(), &err));
  ASSERT_TRUE(copy) << Chain(err);
  // Changing the copy must leave k as it was, which shows that the values are not shared; the
  // names are compared as pointers below for the same reason.
  taviron::lower::At<double>(*copy->matrix, 0, 0) = 7;
  EXPECT_EQ(Values(*k), (Matrix{{1, 2}, {3, 4}}));
  EXPECT_STREQ(copy->description, "d");
  EXPECT_NE(copy->name, k->name);
}

// Every function of the package but eklb_Parse, given a slot that holds a report, does nothing
// and leaves the slot as it was.
TEST(KernelLibraryOperations, AFilledSlotStopsEveryCall) {
  TempDir dir("eklb_slot");
  const std::string existing = dir / "old.klb", fresh = dir / "new.klb";
  WriteText(existing, "\"a\" \"\" 1, 1 : 1;");
  ErrorSlot err;
  Library library(eklb_OpenKernelLibrary(existing.c_str(), &err));
  ASSERT_TRUE(library) << Chain(err);
  const Kernel k = Make("b", {{2}});
  FILE *out = std::fopen((dir / "out.txt").c_str(), "w");
  // Starts from values other than the expected ones, so that the reset by eklb_MTFCGetKernel
  // shows. Unlike the other calls it still sets its outputs, to 0 and null, when the slot is
  // filled.
  int32_t rows = 9, columns = 9;
  double dummy = 0, *values = &dummy;
  const struct {
    const char *name;
    // Functions that return nothing are followed by a comma and true; for those the checks after
    // the loop show that they had no effect.
    std::function<bool(Eerr_ErrorReport **)> call; // true: returned its failure value
  } calls[] = {
      {"open", [&](auto e) { return !eklb_OpenKernelLibrary(existing.c_str(), e); }},
      {"create", [&](auto e) { return !eklb_CreateKernelLibrary(fresh.c_str(), e); }},
      {"save", [&](auto e) { return eklb_SaveKernelLibrary(library.get(), fresh.c_str(), e), true; }},
      {"names", [&](auto e) { return !eklb_GetKernelNames(library.get(), e); }},
      {"get", [&](auto e) { return !eklb_GetKernel(library.get(), "a", e); }},
      {"add", [&](auto e) { return eklb_AddKernelToLibrary(library.get(), k.get(), e) == 0; }},
      {"delete", [&](auto e) { return eklb_DeleteKernelFromLibrary(library.get(), "a", e), true; }},
      {"replace", [&](auto e) { return eklb_ReplaceKernelInLibrary(library.get(), "a", k.get(), e) == 0; }},
      {"create kernel", [&](auto e) { return !eklb_CreateKernel("x", "", 1, 1, nullptr, e); }},
      {"copy", [&](auto e) { return !eklb_CopyKernel(k.get(), e); }},
      {"write", [&](auto e) { return eklb_WriteKernel(out, k.get(), e), true; }},
      {"mtfc", [&](auto e) { return eklb_MTFCGetKernel("a", "b", "c", &rows, &columns, &values, e), true; }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    Eerr_ErrorReport *held = eerr_CreateErrorReport("caller", 9, 2, nullptr, "pending");
    // A second pointer to the report: held keeps the address for the comparison and the deletion
    // even if a call changes the slot.
    Eerr_ErrorReport *slot = held;
    EXPECT_TRUE(c.call(&slot));
    EXPECT_EQ(slot, held);
    EXPECT_EQ(held->next, nullptr);
    eerr_DeleteErrorReportEx(&held);
  }
  // Closing flushes the stream, so an empty file proves that eklb_WriteKernel printed nothing.
  std::fclose(out);
  EXPECT_EQ(ReadText(dir / "out.txt"), "");
  // Neither the create nor the save made the file, and the list below shows that nothing was
  // added, deleted or replaced.
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(Names(library.get()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(values, nullptr);

  // The parser clears its slot (the report stays the caller's).
  Eerr_ErrorReport *held = eerr_CreateErrorReport("caller", 9, 2, nullptr, "pending");
  Eerr_ErrorReport *slot = held;
  // The parser sets the slot to null without deleting the report, so held is still valid and must
  // be deleted by the test.
  Library parsed(eklb_Parse(EKLB_SOURCE_FILE, existing.c_str(), &slot));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(slot, nullptr);
  eerr_DeleteErrorReportEx(&held);
}

// A save that fails leaves the old library file as it was and no other file behind.
class KernelLibrarySave : public ::testing::Test {
protected:
  // Must stay declared before path_, which is built from it: members are initialized in the order
  // of their declaration.
  TempDir dir_{"eklb_save"};
  std::string path_ = dir_ / "library.klb";
  const std::string old_ = "\"old\"\n\t\"\"\n\t1, 1 :\n\t5; \n";

  void SetUp() override { WriteText(path_, old_); }
  // Checks the content and the number of entries, since a save could leave the old file whole and
  // still forget a temporary one beside it.
  void ExpectOldFileAlone() {
    EXPECT_EQ(ReadText(path_), old_);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  }
};

TEST_F(KernelLibrarySave, AFullDiskKeepsTheOldFile) {
  std::vector<Kernel> kernels;
  // Each kernel has 64 values of about 20 characters, so the hundred together take well over
  // 100000 bytes against a limit of 1000.
  for (int i = 0; i < 100; ++i) kernels.push_back(Make(("k" + std::to_string(i)).c_str(), Matrix(8, std::vector<double>(8, 1.0 / 3))));
  Library library = LibraryOf(std::move(kernels));
  // Writes past 1000 bytes fail, as on a full disk.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the limit again
  // afterwards.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ErrorSlot err;
  eklb_SaveKernelLibrary(library.get(), path_.c_str(), &err);
  // Restored before any check runs, since the limit holds for all files of the process, and before
  // the signal gets its old handling back.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  // A print fails on the way (or, with a stream buffer larger than the library, the close).
  ASSERT_TRUE(err) << "the save did not fail";
  // Where the error shows depends on the stream's buffer, so both places are accepted: a failed
  // print has a second report from eklb_WriteKernel, a failed close has none.
  if (!Reported(err, "eklb_SaveKernelLibrary", 5, "Error closing kernel library file")) {
    EXPECT_TRUE(Reported(err, "eklb_SaveKernelLibrary", 4, "Error saving kernel in file")) << Chain(err);
    EXPECT_TRUE(Reported(err->next, "eklb_WriteKernel", 1, "Write error occurred while writing kernel")) << Chain(err);
  }
  ExpectOldFileAlone();
}

TEST_F(KernelLibrarySave, WhatWouldNotReadBackIsRefused) {
  const struct {
    const char *name;
    double value;
    int32_t code;
  } cases[] = {
      {"nan", std::nan(""), 3},
      {"infinite", -std::numeric_limits<double>::infinity(), 3},
      {nullptr, 1, 4}, // a name longer than the scanner reads
  };
  const std::string longName(ELEX_MAX_TOKEN_LENGTH + 1, 'n');
  for (const auto &c : cases) {
    std::vector<Kernel> kernels;
    // A good kernel comes first, so the failure strikes after part of the library has been
    // written.
    kernels.push_back(Make("fine", {{1}}));
    kernels.push_back(Make(c.name ? c.name : longName.c_str(), {{1, c.value}}));
    // The library takes these kernels: adding one checks its matrix, not whether its values are
    // finite or its name short enough to read back.
    Library library = LibraryOf(std::move(kernels));
    ErrorSlot err;
    eklb_SaveKernelLibrary(library.get(), path_.c_str(), &err);
    EXPECT_TRUE(Reported(err, "eklb_SaveKernelLibrary", 4, "Error saving kernel in file")) << Chain(err);
    EXPECT_TRUE(Reported(err->next, "eklb_WriteKernel", c.code)) << Chain(err);
    ExpectOldFileAlone();
  }
  // Kernels of more values than a library file may announce (in one row, or in rows and columns
  // each within the limit): saved, they made the whole library unreadable.
  for (const auto &shape : {std::pair<int32_t, int32_t>{1, EKLB_MAX_KERNEL_ELEMENTS + 1}, {2049, 2049}}) {
    std::vector<Kernel> kernels;
    kernels.push_back(Make("fine", {{1}}));
    // 2049 x 2049 is 4198401 elements, more than the 2048 x 2048 = 4194304 that the parser still
    // accepts.
    kernels.emplace_back(eklb_CreateKernel("large", "", shape.first, shape.second, nullptr, nullptr));
    ASSERT_TRUE(kernels.back());
    Library library = LibraryOf(std::move(kernels));
    ErrorSlot err;
    eklb_SaveKernelLibrary(library.get(), path_.c_str(), &err);
    ASSERT_TRUE(Reported(err, "eklb_SaveKernelLibrary", 4, "Error saving kernel in file")) << Chain(err);
    EXPECT_TRUE(Reported(err->next, "eklb_WriteKernel", 5)) << Chain(err);
    ExpectOldFileAlone();
  }
  // A kernel left without values after it was added (the library refuses to take one) would
  // make the whole library unreadable.
  std::vector<Kernel> kernels;
  kernels.push_back(Make("emptied", {{1, 2, 3}}));
  Library library = LibraryOf(std::move(kernels));
  // The kernel is changed through the library's own pointer, which avoids the check made when a
  // kernel is added.
  Eklb_Kernel *emptied = At(library.get(), 0);
  egda_BaseDataDelete(emptied->matrix, nullptr);
  emptied->matrix = egda_BaseDataCreate(0, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  ASSERT_NE(emptied->matrix, nullptr);
  ErrorSlot err;
  eklb_SaveKernelLibrary(library.get(), path_.c_str(), &err);
  EXPECT_TRUE(Reported(err->next, "eklb_WriteKernel", 2, "Invalid kernel")) << Chain(err);
  ExpectOldFileAlone();
  // The folder does not exist, so the save fails at its first step with code 1, before any kernel
  // is written.
  eklb_SaveKernelLibrary(library.get(), (dir_ / "no/such/folder.klb").c_str(), &err);
  EXPECT_TRUE(Reported(err, "eklb_SaveKernelLibrary", 1, "Error opening output kernel library")) << Chain(err);
}

// A saved library keeps the permissions of the file it replaces, whatever the creation mask
// would give a new file: a library kept from others is not laid open, a group's stays writable.
TEST_F(KernelLibrarySave, TheReplacedFilesPermissionsAreKept) {
  // A common creation mask of 022 would turn 0664 into 0644 and give a new file more than 0600, so
  // keeping the mode takes a deliberate step in both directions.
  for (const fs::perms kept : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
    SCOPED_TRACE(static_cast<int>(kept));
    fs::permissions(path_, kept);
    std::vector<Kernel> kernels;
    kernels.push_back(Make("new", {{1, 2}}));
    Library library = LibraryOf(std::move(kernels));
    ErrorSlot err;
    eklb_SaveKernelLibrary(library.get(), path_.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    // Masking with perms::all compares the set-id and sticky bits too, not just those for reading,
    // writing and executing.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, kept);
    // Shows that the file really was replaced; an untouched one would keep its mode as well.
    EXPECT_NE(ReadText(path_).find("\"new\""), std::string::npos);
  }
}

TEST(KernelLibraryMemory, ExhaustedMemoryIsReported) {
  // The name occurs twice, so the allocations made for renaming a duplicate are exercised as well.
  const char *text = R"("a" "first" 2, 2 : 1, 2, -3, 4.5; "a" "second" 1, 3 : 1, 2, 3;)";
  Library warm(eklb_Parse(EKLB_SOURCE_TEXT, text, nullptr)); // the grammar's tables, kept for the process
  ASSERT_TRUE(warm);
  Edlm_List *parsed = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (parsed = eklb_Parse(EKLB_SOURCE_TEXT, text, e)) != nullptr; },
      [&] { eklb_CloseKernelLibrary(parsed); });

  TempDir dir("eklb_memory");
  const std::string path = dir / "saved.klb";
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // The save returns nothing, so an empty slot afterwards is what counts as success.
        eklb_SaveKernelLibrary(warm.get(), path.c_str(), e);
        return *e == nullptr;
      },
      [&] { EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1); });

  // A create that fails takes away the file it made: the next one is not told it exists.
  const std::string created = dir / "created.klb";
  // Holds the library of the latest create, or null if it failed; the hook below uses it to tell a
  // file left by a failure from one that belongs there.
  Edlm_List *made = nullptr;
  int32_t leftBehind = 0;
  taviron::testing::SweepOptions options;
  options.finish = [&] {
    if (!made && fs::exists(created)) {
      // A file without a library was left by a failed create. It is counted, then removed so that
      // the next create is not refused because the file exists.
      ++leftBehind;
      fs::remove(created);
    }
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (made = eklb_CreateKernelLibrary(created.c_str(), e)) != nullptr; },
      [&] {
        // After a success the file must go as well as the library, for the same reason: another
        // create on this path would be refused.
        eklb_CloseKernelLibrary(made);
        fs::remove(created);
      },
      options);
  EXPECT_EQ(leftBehind, 0);

  Eklb_Kernel *copy = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (copy = eklb_CopyKernel(At(warm.get(), 0), e)) != nullptr; },
      [&] { eklb_FreeKernel(copy); });
  Estr_StringList *names = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (names = eklb_GetKernelNames(warm.get(), e)) != nullptr; },
      [&] { estr_StringListDelete(names, nullptr); });
}

} // namespace
