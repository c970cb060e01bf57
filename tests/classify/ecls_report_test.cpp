/*
 * Checks the text that the two matrix printers write and the errors they report when they refuse
 * their arguments. Each test builds a matrix as nested vectors, turns it into an array of
 * pointers, runs the printer on a temporary file through the fixture and reads the text back to
 * compare it whole or by fragments. ecls_PrintErrorMatrix takes the pointers as rows of a square
 * matrix, while ecls_PrintRectMatrix takes them as columns, so the same nested vectors read
 * transposed between the two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ecls.h"
#include "estr.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// A matrix given as arrays (rows or columns) and what one report call printed.
class EclsReport : public ::testing::Test {
protected:
  // Every call reopens the same path with "w", which truncates it, so the returned text holds the
  // output of this call only. The file is closed before it is read because buffered output may not
  // have reached it earlier.
  std::string Print(const std::function<void(FILE *)> &call) {
    const std::string path = dir / "report.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    call(f);
    std::fclose(f);
    return ReadText(path);
  }
  // The pointers alias the inner vectors, so m must outlive the result and its vectors must not be
  // resized while a printer uses it.
  static std::vector<double *> Arrays(std::vector<std::vector<double>> &m) {
    std::vector<double *> out;
    for (auto &a : m) out.push_back(a.data());
    return out;
  }
  static std::size_t Occurrences(const std::string &text, const std::string &word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
  TempDir dir{"ecls_report"};
  ErrorSlot err;
};

// With no names given, the first class is headed Background and the others Class 1 and Class 2.
// Row totals are 6, 10 and 4, column totals 7, 8 and 5, and both add up to 20.
TEST_F(EclsReport, ThreeByThreeErrorMatrixLayout) {
  std::vector<std::vector<double>> m = {{5, 1, 0}, {2, 7, 1}, {0, 0, 4}};
  auto rows = Arrays(m);
  const std::string text = Print(
      [&](FILE *f) { EXPECT_EQ(ecls_PrintErrorMatrix(f, rows.data(), 3, nullptr, nullptr, &err), nullptr); });
  const std::string expected = "\nERROR MATRIX\n-------------\n\n"
                               "\t\t\t\tReference Data\n\t\t\t\t--------------\nClassified\n"
                               "      Data\tBackground\t   Class 1\t   Class 2\t Row Total\n"
                               "----------\t----------\t----------\t----------\t----------\t\n"
                               "Background\t         5\t         1\t         0\t         6\n"
                               "   Class 1\t         2\t         7\t         1\t        10\n"
                               "   Class 2\t         0\t         0\t         4\t         4\n"
                               "\nColumn Total\t         7\t         8\t         5\t        20\n\n"
                               "\n\t\t----- End of Error Matrix -----\n\n";
  EXPECT_EQ(text, expected);
}

// Nine columns split into pages of 4, 4 and 1. The row totals belong to the whole matrix, so their
// heading may appear once only, however many pages there are.
TEST_F(EclsReport, PagesOfFourColumnsWithTotalsOnTheLast) {
  struct Case {
    int32_t columns;
    std::size_t pages;
  } cases[] = {{4, 1}, {6, 2}, {9, 3}};
  for (const Case &c : cases) {
    std::vector<std::vector<double>> m(static_cast<std::size_t>(c.columns), std::vector<double>(2, 1.0));
    auto columns = Arrays(m);
    const std::string text = Print([&](FILE *f) {
      EXPECT_EQ(ecls_PrintRectMatrix(f, columns.data(), 2, c.columns, nullptr, nullptr, 0, nullptr, &err),
                nullptr);
    });
    EXPECT_EQ(Occurrences(text, "Reference Data"), c.pages) << c.columns;
    EXPECT_EQ(Occurrences(text, "Row Total"), 1u);
    // Every page lists every row; the first page also heads its first column so.
    EXPECT_EQ(Occurrences(text, "Background"), c.pages + 1);
    // All cells are 1 in two rows, so the grand total is twice the column count, 18 for nine
    // columns. Finding it right before the end mark shows that the totals close the last page.
    EXPECT_NE(text.find(std::to_string(2 * c.columns) + "\n\n\n\t\t----- End"), std::string::npos) << text;
  }
}

TEST_F(EclsReport, NamesTotalsAndPercentages) {
  Estr_StringList *rowNames = estr_StringListCreate(2, nullptr);
  rowNames->strings[0] = estr_Duplicate("Waterbodies and lakes");
  rowNames->strings[1] = estr_Duplicate("Forest");
  std::vector<std::vector<double>> m = {{2.9, 1}, {3.9, 3}, {0, 0}};
  auto columns = Arrays(m);
  const std::string counts = Print([&](FILE *f) {
    ecls_PrintRectMatrix(f, columns.data(), 2, 3, rowNames, nullptr, 0, "%10.2lf\t", &err);
  });
  // The name is cut to ten characters. The cells keep their decimals, but the total is 2 + 3 + 0 =
  // 5: each value loses its fraction before it is added, since the plain sum would be 6.8.
  EXPECT_NE(counts.find("Waterbodie\t      2.90\t      3.90\t      0.00\t         5\n"), std::string::npos)
      << counts;
  const std::string percent = Print([&](FILE *f) {
    ecls_PrintRectMatrix(f, columns.data(), 2, 3, rowNames, nullptr, 1, "%10.2lf\t", &err);
  });
  // Each value over its column's total (3, 6); the empty column prints 0 per cent. Totals stay counts.
  EXPECT_NE(percent.find("    Forest\t     33.33\t     50.00\t      0.00\t         4\n"), std::string::npos)
      << percent;
  // The column totals come from the truncated values as well: 2 + 1 = 3 and 3 + 3 = 6.
  EXPECT_NE(percent.find("Column Total\t         3\t         6\t         0\t         9"), std::string::npos);
  estr_StringListDelete(rowNames, nullptr);
}

// Counts past the 32-bit range keep their value in the totals; a value that is not a number
// counts 0.
TEST_F(EclsReport, TotalsOfLargeCountsAndNaN) {
  // The first row totals 3000000000 + 0. In the second, -2.5 is cut towards zero to -2, giving -1.
  // The first column then totals 2999999998 and the whole matrix 2999999999.
  std::vector<std::vector<double>> m = {{3e9, NAN}, {-2.5, 1}};
  auto rows = Arrays(m);
  const std::string text = Print(
      [&](FILE *f) { EXPECT_EQ(ecls_PrintErrorMatrix(f, rows.data(), 2, nullptr, nullptr, &err), nullptr); });
  EXPECT_NE(text.find("     3e+09\t       nan\t3000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      -2.5\t         1\t        -1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Column Total\t2999999998\t         1\t2999999999"), std::string::npos) << text;
}

TEST_F(EclsReport, RefusedArgumentsPrintNothing) {
  std::vector<std::vector<double>> m = {{1, 2}, {3, 4}};
  auto arrays = Arrays(m);
  Estr_StringList *three = estr_StringListCreate(3, nullptr);
  EXPECT_TRUE(
      Print([&](FILE *f) { ecls_PrintErrorMatrix(f, arrays.data(), 2, three, nullptr, &err); }).empty());
  EXPECT_TRUE(Reported(err, "ecls_PrintErrorMatrix", 3, "String list count does not match size"));
  // The list of three names stands in the column position here, against two columns, so the
  // message names the columns.
  EXPECT_TRUE(Print([&](FILE *f) {
                ecls_PrintRectMatrix(f, arrays.data(), 2, 2, nullptr, three, 0, nullptr, &err);
              }).empty());
  EXPECT_TRUE(Reported(err, "ecls_PrintRectMatrix", 4, "String list count does not match size for columns"));
  // Print always hands over a file of its own, so the null file needs a direct call.
  EXPECT_NE(ecls_PrintErrorMatrix(nullptr, arrays.data(), 2, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_PrintErrorMatrix", 1, "Invalid file specified"));
  Print([&](FILE *f) { ecls_PrintRectMatrix(f, nullptr, 2, 2, nullptr, nullptr, 0, nullptr, &err); });
  EXPECT_TRUE(Reported(err, "ecls_PrintRectMatrix", 2, "Invalid matrix specified"));
  estr_StringListDelete(three, nullptr);
}

// The caller's format prints one double: a format that would read another argument (a pointer for
// "%s", a place to write for "%n", a second value, a width) is refused before anything is printed,
// and so is one whose width or precision printf cannot take (it would print no value at all), and a
// matrix with a row or column that is not given.
TEST_F(EclsReport, FormatsAndArraysThatDoNotFitAreRefused) {
  std::vector<std::vector<double>> m = {{1.5, 2}, {3, 4}};
  auto arrays = Arrays(m);
  // "%%" takes no argument and is therefore accepted beside a value. 2147483648 is one more than a
  // 32-bit int holds, and 4294967306 is 2^32 + 10, which would look like a precision of 10 if it
  // were cut to 32 bits.
  struct Case {
    const char *format;
    const char *first; // the first row's first value as printed; null: refused
  } cases[] = {
      {"%10.2lf\t", "      1.50\t"}, {"<%+.1e>", "<+1.5e+00>"}, {"%g%%\t", "1.5%\t"}, {"%-6G|", "1.5   |"},
      {"%s\t", nullptr},            {"%d\t", nullptr},          {"%n", nullptr},       {"%g %g\t", nullptr},
      {"%*g\t", nullptr},           {"%1$g", nullptr},            {"%Lf", nullptr},      {"%10.2", nullptr},
      {"no value", nullptr},         {"%lld", nullptr},          {"%2147483648g", nullptr},
      {"%.2147483648g", nullptr},    {"%.4294967306f", nullptr},
  };
  for (const Case &c : cases) {
    const std::string square =
        Print([&](FILE *f) { ecls_PrintErrorMatrix(f, arrays.data(), 2, nullptr, c.format, &err); });
    if (c.first) {
      EXPECT_EQ(err.get(), nullptr) << c.format << Chain(err);
      // The tab after the row name comes from the printer, whatever the format is; what follows
      // the value is the format's own text.
      EXPECT_NE(square.find(std::string("Background\t") + c.first), std::string::npos) << c.format << square;
    } else {
      EXPECT_TRUE(Reported(err, "ecls_PrintErrorMatrix", 4)) << c.format << Chain(err);
      EXPECT_TRUE(square.empty()) << c.format << square;
    }
    // The element 1.5 is first in both the row and the column reading, so one expected text serves
    // both printers. Only the error number differs, 4 there and 5 here.
    const std::string rect = Print(
        [&](FILE *f) { ecls_PrintRectMatrix(f, arrays.data(), 2, 2, nullptr, nullptr, 0, c.format, &err); });
    if (c.first) {
      EXPECT_EQ(err.get(), nullptr) << c.format << Chain(err);
      EXPECT_NE(rect.find(std::string("Background\t") + c.first), std::string::npos) << c.format << rect;
    } else {
      EXPECT_TRUE(Reported(err, "ecls_PrintRectMatrix", 5)) << c.format << Chain(err);
      EXPECT_TRUE(rect.empty()) << c.format << rect;
    }
  }
  // The first pointer is valid and the second null, so a check of the first alone would miss it.
  double *missing[] = {m[0].data(), nullptr};
  EXPECT_TRUE(Print([&](FILE *f) { ecls_PrintErrorMatrix(f, missing, 2, nullptr, nullptr, &err); }).empty());
  EXPECT_TRUE(Reported(err, "ecls_PrintErrorMatrix", 2, "Invalid matrix specified"));
  // Percentages are switched on here, which need each column's total before a value can be
  // printed; the null column must still be refused with no output.
  EXPECT_TRUE(
      Print([&](FILE *f) { ecls_PrintRectMatrix(f, missing, 2, 2, nullptr, nullptr, 1, nullptr, &err); }).empty());
  EXPECT_TRUE(Reported(err, "ecls_PrintRectMatrix", 2, "Invalid matrix specified"));
}

} // namespace
