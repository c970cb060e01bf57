// Kernel editing: every operation on a 3 x 3 and a 4 x 5 kernel of distinct values against the
// matrices it must give, the edge cases of the fills and shifts, and the reports.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "egda_pixel.h"
#include "eklb.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using Matrix = std::vector<std::vector<double>>;

// unique_ptr runs its deleter only on a non-null pointer, so an operation that refuses its input
// and returns null leaves an empty Kernel and no call to eklb_FreeKernel.
struct KernelDeleter {
  void operator()(Eklb_Kernel *k) const { eklb_FreeKernel(k); }
};
using Kernel = std::unique_ptr<Eklb_Kernel, KernelDeleter>;

// Passing a null matrix makes eklb_CreateKernel allocate one of the given size, which is then
// filled cell by cell. The column count comes from the first row, so the other rows must be at
// least as long.
Kernel Make(const Matrix &values, const char *name = "k", const char *description = "d") {
  // The test on rows keeps an empty Matrix from reading values[0]; it gives a 0 x 0 request
  // instead.
  const auto rows = static_cast<int32_t>(values.size()), columns = rows ? static_cast<int32_t>(values[0].size()) : 0;
  Kernel kernel(eklb_CreateKernel(name, description, rows, columns, nullptr, nullptr));
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < columns; ++j) taviron::lower::At<double>(*kernel->matrix, i, j) = values[i][j];
  return kernel;
}

// The result takes its shape from the kernel's matrix, so comparing two of these with == checks
// rows and columns as well as values. The elements are read as doubles, so the matrix must be f64.
Matrix Values(const Eklb_Kernel &kernel) {
  const Egda_BaseData &m = *kernel.matrix;
  Matrix values(static_cast<std::size_t>(m.rows), std::vector<double>(static_cast<std::size_t>(m.columns)));
  for (int32_t i = 0; i < m.rows; ++i)
    for (int32_t j = 0; j < m.columns; ++j) values[i][j] = taviron::lower::At<double>(m, i, j);
  return values;
}

// S(i, j) = C i + j + 1.
Matrix Distinct(int rows, int columns) {
  Matrix m(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(columns)));
  // For 5 columns, cell (1, 2) holds 5 * 1 + 2 + 1 = 8. The numbers run from 1 along the rows
  // without repeating, so a misplaced cell shows, and none equals the fill of -1 used by the
  // table.
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) m[i][j] = columns * i + j + 1;
  return m;
}

// One set of arguments serves the whole table: each lambda in kOperations picks the members its
// operation takes and ignores the others.
struct Params {
  // Places to shift by: columns for the left and right shifts, rows for the up and down ones.
  int32_t count;
  double fill;
  // Size of the rectangle to fill, given to eklb_KernelFillRectangle only.
  int32_t width, height;
  double radius;
  // The size that eklb_KernelChangeSize is asked for, not the size of the input kernel.
  int32_t rows, columns;
};
// The arguments given on the 3 x 3 and on the 4 x 5 kernel.
const Params kSquare{1, -1, 2, 3, 1, 5, 4};
// A count of 3 leaves two of the five columns, or one of the four rows, after a shift with fill.
// The new size of 3 x 3 shrinks the 4 x 5 kernel, while the 5 x 4 of kSquare enlarges the 3 x 3
// one, so the two sets cover both directions of a resize.
const Params kWide{3, -1, 3, 2, 1, 3, 3};

using K = const Eklb_Kernel *;
using E = Eerr_ErrorReport **;
// One row of the table: the function's name, which is also the name expected in its error reports,
// a call of uniform signature, and the matrices expected from Distinct(3, 3) and Distinct(4, 5).
struct Operation {
  const char *name;
  // Hides the differing parameter lists, so the tests can run all operations in one loop with
  // valid, negative or null arguments.
  std::function<Eklb_Kernel *(K, const Params &, E)> call;
  Matrix square, wide; // wide empty: refused, the kernel must be square
};

// The expected placements agree on a centre cell of (n - 1) / 2, rounded down. A rectangle of
// width w starts at (n - 1) / 2 - (w - 1) / 2: width 2 in 3 columns starts at 1 - 0 = 1, width 3
// in 5 columns at 2 - 1 = 1. A resize lays centre on centre: 3 x 3 into 5 x 4 moves down by 2 - 1
// = 1 row and right by 1 - 1 = 0 columns. Normalizing divides by the sum, 45 for the square kernel
// and 210 for the wide one.
const Operation kOperations[] = {
    {"eklb_KernelShiftRightCircular", [](K k, const Params &p, E e) { return eklb_KernelShiftRightCircular(k, p.count, e); },
     {{3, 1, 2}, {6, 4, 5}, {9, 7, 8}},
     {{3, 4, 5, 1, 2}, {8, 9, 10, 6, 7}, {13, 14, 15, 11, 12}, {18, 19, 20, 16, 17}}},
    {"eklb_KernelShiftLeftCircular", [](K k, const Params &p, E e) { return eklb_KernelShiftLeftCircular(k, p.count, e); },
     {{2, 3, 1}, {5, 6, 4}, {8, 9, 7}},
     {{4, 5, 1, 2, 3}, {9, 10, 6, 7, 8}, {14, 15, 11, 12, 13}, {19, 20, 16, 17, 18}}},
    {"eklb_KernelShiftUpCircular", [](K k, const Params &p, E e) { return eklb_KernelShiftUpCircular(k, p.count, e); },
     {{4, 5, 6}, {7, 8, 9}, {1, 2, 3}},
     {{16, 17, 18, 19, 20}, {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}}},
    {"eklb_KernelShiftDownCircular", [](K k, const Params &p, E e) { return eklb_KernelShiftDownCircular(k, p.count, e); },
     {{7, 8, 9}, {1, 2, 3}, {4, 5, 6}},
     {{6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}, {16, 17, 18, 19, 20}, {1, 2, 3, 4, 5}}},
    {"eklb_KernelShiftRightFill", [](K k, const Params &p, E e) { return eklb_KernelShiftRightFill(k, p.count, p.fill, e); },
     {{-1, 1, 2}, {-1, 4, 5}, {-1, 7, 8}},
     {{-1, -1, -1, 1, 2}, {-1, -1, -1, 6, 7}, {-1, -1, -1, 11, 12}, {-1, -1, -1, 16, 17}}},
    {"eklb_KernelShiftLeftFill", [](K k, const Params &p, E e) { return eklb_KernelShiftLeftFill(k, p.count, p.fill, e); },
     {{2, 3, -1}, {5, 6, -1}, {8, 9, -1}},
     {{4, 5, -1, -1, -1}, {9, 10, -1, -1, -1}, {14, 15, -1, -1, -1}, {19, 20, -1, -1, -1}}},
    {"eklb_KernelShiftUpFill", [](K k, const Params &p, E e) { return eklb_KernelShiftUpFill(k, p.count, p.fill, e); },
     {{4, 5, 6}, {7, 8, 9}, {-1, -1, -1}},
     {{16, 17, 18, 19, 20}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}}},
    {"eklb_KernelShiftDownFill", [](K k, const Params &p, E e) { return eklb_KernelShiftDownFill(k, p.count, p.fill, e); },
     {{-1, -1, -1}, {1, 2, 3}, {4, 5, 6}},
     {{-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}, {1, 2, 3, 4, 5}}},
    {"eklb_KernelFlipHorizontal", [](K k, const Params &, E e) { return eklb_KernelFlipHorizontal(k, e); },
     {{3, 2, 1}, {6, 5, 4}, {9, 8, 7}},
     {{5, 4, 3, 2, 1}, {10, 9, 8, 7, 6}, {15, 14, 13, 12, 11}, {20, 19, 18, 17, 16}}},
    {"eklb_KernelFlipVertical", [](K k, const Params &, E e) { return eklb_KernelFlipVertical(k, e); },
     {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}},
     {{16, 17, 18, 19, 20}, {11, 12, 13, 14, 15}, {6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}}},
    {"eklb_KernelFlipULLR", [](K k, const Params &, E e) { return eklb_KernelFlipULLR(k, e); },
     {{9, 6, 3}, {8, 5, 2}, {7, 4, 1}},
     {{20, 15, 10, 5}, {19, 14, 9, 4}, {18, 13, 8, 3}, {17, 12, 7, 2}, {16, 11, 6, 1}}},
    {"eklb_KernelFlipLLUR", [](K k, const Params &, E e) { return eklb_KernelFlipLLUR(k, e); },
     {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}},
     {{1, 6, 11, 16}, {2, 7, 12, 17}, {3, 8, 13, 18}, {4, 9, 14, 19}, {5, 10, 15, 20}}},
    {"eklb_KernelRotate90Counterclockwise", [](K k, const Params &, E e) { return eklb_KernelRotate90Counterclockwise(k, e); },
     {{3, 6, 9}, {2, 5, 8}, {1, 4, 7}},
     {{5, 10, 15, 20}, {4, 9, 14, 19}, {3, 8, 13, 18}, {2, 7, 12, 17}, {1, 6, 11, 16}}},
    {"eklb_KernelRotate180", [](K k, const Params &, E e) { return eklb_KernelRotate180(k, e); },
     {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}},
     {{20, 19, 18, 17, 16}, {15, 14, 13, 12, 11}, {10, 9, 8, 7, 6}, {5, 4, 3, 2, 1}}},
    {"eklb_KernelRotate90Clockwise", [](K k, const Params &, E e) { return eklb_KernelRotate90Clockwise(k, e); },
     {{7, 4, 1}, {8, 5, 2}, {9, 6, 3}},
     {{16, 11, 6, 1}, {17, 12, 7, 2}, {18, 13, 8, 3}, {19, 14, 9, 4}, {20, 15, 10, 5}}},
    {"eklb_KernelReflectCopyLeftToRight", [](K k, const Params &, E e) { return eklb_KernelReflectCopyLeftToRight(k, e); },
     {{1, 2, 1}, {4, 5, 4}, {7, 8, 7}},
     {{1, 2, 3, 2, 1}, {6, 7, 8, 7, 6}, {11, 12, 13, 12, 11}, {16, 17, 18, 17, 16}}},
    {"eklb_KernelReflectCopyRightToLeft", [](K k, const Params &, E e) { return eklb_KernelReflectCopyRightToLeft(k, e); },
     {{3, 2, 3}, {6, 5, 6}, {9, 8, 9}},
     {{5, 4, 3, 4, 5}, {10, 9, 8, 9, 10}, {15, 14, 13, 14, 15}, {20, 19, 18, 19, 20}}},
    {"eklb_KernelReflectCopyTopToBottom", [](K k, const Params &, E e) { return eklb_KernelReflectCopyTopToBottom(k, e); },
     {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}},
     {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}}},
    {"eklb_KernelReflectCopyBottomToTop", [](K k, const Params &, E e) { return eklb_KernelReflectCopyBottomToTop(k, e); },
     {{7, 8, 9}, {4, 5, 6}, {7, 8, 9}},
     {{16, 17, 18, 19, 20}, {11, 12, 13, 14, 15}, {11, 12, 13, 14, 15}, {16, 17, 18, 19, 20}}},
    {"eklb_KernelReflectCopyULToLR", [](K k, const Params &, E e) { return eklb_KernelReflectCopyULToLR(k, e); },
     {{1, 2, 3}, {4, 5, 2}, {7, 4, 1}},
     {}},
    {"eklb_KernelReflectCopyURToLL", [](K k, const Params &, E e) { return eklb_KernelReflectCopyURToLL(k, e); },
     {{1, 2, 3}, {2, 5, 6}, {3, 6, 9}},
     {}},
    {"eklb_KernelReflectCopyLLToUR", [](K k, const Params &, E e) { return eklb_KernelReflectCopyLLToUR(k, e); },
     {{1, 4, 7}, {4, 5, 8}, {7, 8, 9}},
     {}},
    {"eklb_KernelReflectCopyLRToUL", [](K k, const Params &, E e) { return eklb_KernelReflectCopyLRToUL(k, e); },
     {{9, 6, 3}, {8, 5, 6}, {7, 8, 9}},
     {}},
    {"eklb_KernelRotateCopyLeftToRight", [](K k, const Params &, E e) { return eklb_KernelRotateCopyLeftToRight(k, e); },
     {{1, 2, 7}, {4, 5, 4}, {7, 8, 1}},
     {{1, 2, 3, 17, 16}, {6, 7, 8, 12, 11}, {11, 12, 13, 7, 6}, {16, 17, 18, 2, 1}}},
    {"eklb_KernelRotateCopyRightToLeft", [](K k, const Params &, E e) { return eklb_KernelRotateCopyRightToLeft(k, e); },
     {{9, 2, 3}, {6, 5, 6}, {3, 8, 9}},
     {{20, 19, 3, 4, 5}, {15, 14, 8, 9, 10}, {10, 9, 13, 14, 15}, {5, 4, 18, 19, 20}}},
    {"eklb_KernelRotateCopyTopToBottom", [](K k, const Params &, E e) { return eklb_KernelRotateCopyTopToBottom(k, e); },
     {{1, 2, 3}, {4, 5, 6}, {3, 2, 1}},
     {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {10, 9, 8, 7, 6}, {5, 4, 3, 2, 1}}},
    {"eklb_KernelRotateCopyBottomToTop", [](K k, const Params &, E e) { return eklb_KernelRotateCopyBottomToTop(k, e); },
     {{9, 8, 7}, {4, 5, 6}, {7, 8, 9}},
     {{20, 19, 18, 17, 16}, {15, 14, 13, 12, 11}, {11, 12, 13, 14, 15}, {16, 17, 18, 19, 20}}},
    {"eklb_KernelRotateCopyULToLR", [](K k, const Params &, E e) { return eklb_KernelRotateCopyULToLR(k, e); },
     {{1, 2, 3}, {4, 5, 4}, {7, 2, 1}},
     {{1, 2, 3, 4, 16}, {6, 7, 8, 12, 11}, {11, 12, 8, 7, 6}, {16, 4, 3, 2, 1}}},
    {"eklb_KernelRotateCopyURToLL", [](K k, const Params &, E e) { return eklb_KernelRotateCopyURToLL(k, e); },
     {{1, 2, 3}, {6, 5, 6}, {3, 2, 9}},
     {{20, 2, 3, 4, 5}, {15, 14, 8, 9, 10}, {10, 9, 8, 14, 15}, {5, 4, 3, 2, 20}}},
    {"eklb_KernelRotateCopyLLToUR", [](K k, const Params &, E e) { return eklb_KernelRotateCopyLLToUR(k, e); },
     {{1, 8, 7}, {4, 5, 4}, {7, 8, 9}},
     {{1, 19, 18, 17, 16}, {6, 7, 13, 12, 11}, {11, 12, 13, 7, 6}, {16, 17, 18, 19, 1}}},
    {"eklb_KernelRotateCopyLRToUL", [](K k, const Params &, E e) { return eklb_KernelRotateCopyLRToUL(k, e); },
     {{9, 8, 3}, {6, 5, 6}, {7, 8, 9}},
     {{20, 19, 18, 17, 5}, {15, 14, 13, 9, 10}, {10, 9, 13, 14, 15}, {5, 17, 18, 19, 20}}},
    {"eklb_KernelFillRectangle", [](K k, const Params &p, E e) { return eklb_KernelFillRectangle(k, p.width, p.height, p.fill, e); },
     {{1, -1, -1}, {4, -1, -1}, {7, -1, -1}},
     {{1, 2, 3, 4, 5}, {6, -1, -1, -1, 10}, {11, -1, -1, -1, 15}, {16, 17, 18, 19, 20}}},
    {"eklb_KernelFillCircle", [](K k, const Params &p, E e) { return eklb_KernelFillCircle(k, p.radius, p.fill, e); },
     {{1, -1, 3}, {-1, -1, -1}, {7, -1, 9}},
     {{1, 2, -1, 4, 5}, {6, -1, -1, -1, 10}, {11, 12, -1, 14, 15}, {16, 17, 18, 19, 20}}},
    {"eklb_KernelNormalize", [](K k, const Params &, E e) { return eklb_KernelNormalize(k, e); },
     {{0.022222222222222223, 0.044444444444444446, 0.06666666666666667}, {0.08888888888888889, 0.1111111111111111, 0.13333333333333333}, {0.15555555555555556, 0.17777777777777778, 0.2}},
     {{0.004761904761904762, 0.009523809523809525, 0.014285714285714285, 0.01904761904761905, 0.023809523809523808}, {0.02857142857142857, 0.03333333333333333, 0.0380952380952381, 0.04285714285714286, 0.047619047619047616}, {0.05238095238095238, 0.05714285714285714, 0.06190476190476191, 0.06666666666666667, 0.07142857142857142}, {0.0761904761904762, 0.08095238095238096, 0.08571428571428572, 0.09047619047619047, 0.09523809523809523}}},
    {"eklb_KernelChangeSize", [](K k, const Params &p, E e) { return eklb_KernelChangeSize(k, p.rows, p.columns, p.fill, e); },
     {{-1, -1, -1, -1}, {1, 2, 3, -1}, {4, 5, 6, -1}, {7, 8, 9, -1}, {-1, -1, -1, -1}},
     {{2, 3, 4}, {7, 8, 9}, {12, 13, 14}}},
};

// Runs each table row on both kernels. An empty expected matrix means the operation must refuse
// the kernel and leave two chained reports; otherwise the result must match exactly and carry the
// input's name and description.
TEST(KernelEditing, EveryOperationOnTwoKernels) {
  for (const Operation &op : kOperations) {
    SCOPED_TRACE(op.name);
    for (const bool wide : {false, true}) {
      const Kernel input = Make(wide ? Distinct(4, 5) : Distinct(3, 3), "name", "description");
      // Taken before the call, so that an operation working in place on its input is caught by the
      // comparison after it.
      const Matrix before = Values(*input);
      // A new slot for each call: an operation given a slot that already holds a report returns at
      // once, so a leftover report would spoil the next case.
      ErrorSlot err;
      const Kernel result(op.call(input.get(), wide ? kWide : kSquare, &err));
      EXPECT_EQ(Values(*input), before) << "the input changed";
      const Matrix &expected = wide ? op.wide : op.square;
      // Only the four diagonal reflections have an empty matrix, and only for the 4 x 5 kernel: a
      // mirror image across a diagonal needs as many rows as columns.
      if (expected.empty()) {
        EXPECT_FALSE(result);
        // Adding the prefix length to op.name skips "eklb_Kernel", so
        // "eklb_KernelReflectCopyULToLR" becomes "eklb_MatrixReflectCopyULToLR", the function that
        // reports the cause.
        const std::string step = std::string("eklb_Matrix") + (op.name + std::string("eklb_Kernel").size());
        // The outermost function's report comes first and the cause follows it through next.
        EXPECT_TRUE(Reported(err, op.name, 2, ("Error in " + step).c_str())) << Chain(err);
        EXPECT_TRUE(Reported(err->next, step.c_str(), 1, "Kernel must be square")) << Chain(err);
        // There is no result to compare in this case, and the checks below would dereference a
        // null kernel.
        continue;
      }
      // An ASSERT rather than an EXPECT, because the lines below dereference the result.
      ASSERT_TRUE(result) << Chain(err);
      EXPECT_FALSE(err) << Chain(err);
      // The doubles are compared without a tolerance, so the normalized fractions in the table
      // must match to the last bit.
      EXPECT_EQ(Values(*result), expected) << (wide ? "4 x 5" : "3 x 3");
      EXPECT_STREQ(result->name, "name");
      EXPECT_STREQ(result->description, "description");
      EXPECT_EQ(result->matrix->pixelType, EGDA_TYPE_F64);
    }
  }
}

// Covers counts at and beyond the kernel's size, and kernels that are not square. The calls pass a
// null error slot, which the operations accept.
TEST(KernelEditing, ShiftsAndTurnsOfTheEdgeCases) {
  const Kernel k = Make(Distinct(3, 3));
  const Kernel byOne(eklb_KernelShiftRightCircular(k.get(), 1, nullptr));
  // A circular shift wraps: 4 places in 3 columns is 4 mod 3 = 1 place.
  const Kernel byFour(eklb_KernelShiftRightCircular(k.get(), 4, nullptr));
  EXPECT_EQ(Values(*byFour), Values(*byOne));
  // With a count equal to the number of rows no original row is left, so the whole kernel holds
  // the fill.
  const Kernel filled(eklb_KernelShiftUpFill(k.get(), 3, 7, nullptr));
  EXPECT_EQ(Values(*filled), Matrix(3, std::vector<double>(3, 7)));
  // The largest int32_t count: adding it to a column index of 1 or more would overflow 32 bits,
  // yet the result must still be the fill alone.
  const Kernel far(eklb_KernelShiftLeftFill(k.get(), 2147483647, 7, nullptr));
  EXPECT_EQ(Values(*far), Matrix(3, std::vector<double>(3, 7)));

  const Kernel wide = Make(Distinct(2, 3));
  // The flip about this diagonal is a transpose, so a 2 x 3 kernel becomes 3 x 2 and cell (i, j)
  // moves to (j, i).
  const Kernel turned(eklb_KernelFlipLLUR(wide.get(), nullptr));
  EXPECT_EQ(Values(*turned), (Matrix{{1, 4}, {2, 5}, {3, 6}}));
  // The turn gives the 3 x 2 kernel {4, 1}, {5, 2}, {6, 3}; turning it back must restore both the
  // shape and the values.
  const Kernel there(eklb_KernelRotate90Clockwise(wide.get(), nullptr));
  const Kernel back(eklb_KernelRotate90Counterclockwise(there.get(), nullptr));
  EXPECT_EQ(Values(*back), Values(*wide));
}

// Starts from kernels of zeros and fills with 1, so the result shows exactly which cells were
// reached. In the 5 x 5 kernel the centre is (2, 2).
TEST(KernelEditing, RectanglesAndDiscs) {
  const Kernel k = Make(Matrix(5, std::vector<double>(5, 0)));
  const Matrix none(5, std::vector<double>(5, 0));
  // Builds an expected matrix from the list of row and column pairs that the fill must reach; the
  // other cells stay 0.
  auto only = [](std::initializer_list<std::pair<int, int>> cells) {
    Matrix m(5, std::vector<double>(5, 0));
    for (const auto &[i, j] : cells) m[i][j] = 1;
    return m;
  };
  // A width of 9 is cut to the five columns there are. A 2 x 2 rectangle has no middle cell, so it
  // starts at the centre and extends right and down, over rows and columns 2 and 3.
  const struct {
    int32_t width, height;
    Matrix expected;
  } rectangles[] = {
      {3, 1, only({{2, 1}, {2, 2}, {2, 3}})},
      {9, 1, only({{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}})},
      {2, 2, only({{2, 2}, {2, 3}, {3, 2}, {3, 3}})},
      {0, 3, none}, // a zero size fills nothing
      {3, 0, none},
      {-4, 3, none},
  };
  // The fills return a new kernel and leave k at zeros, so the cases do not build on one another.
  for (const auto &c : rectangles) {
    const Kernel r(eklb_KernelFillRectangle(k.get(), c.width, c.height, 1, nullptr));
    EXPECT_EQ(Values(*r), c.expected) << c.width << " x " << c.height;
  }
  // A cell belongs to the disc when its distance from the centre is at most the radius. The
  // diagonal neighbours lie at about 1.414, outside radius 1 but inside 1.5. The square of 1e300
  // exceeds the largest double, yet the disc must fill the kernel. Squaring would also turn -1
  // into 1, so the sign has to count before any square is compared.
  const struct {
    double radius;
    Matrix expected;
  } discs[] = {
      {1, only({{1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 2}})},
      {1.5, only({{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}})},
      {0, only({{2, 2}})},
      {1e300, Matrix(5, std::vector<double>(5, 1))},
      {std::nan(""), none},
      {-1, none}, // no row lies within a negative radius
      {-1e308, none},
  };
  for (const auto &c : discs) {
    const Kernel d(eklb_KernelFillCircle(k.get(), c.radius, 1, nullptr));
    EXPECT_EQ(Values(*d), c.expected) << c.radius;
  }
  // Kernels of an even side: the centre is the cell above and left of the middle, and the disc
  // reaches the last column as it reaches the last row (a disc larger than the kernel fills it).
  const struct {
    // In a 2 x 2 kernel the centre is (0, 0): radius 1 reaches (0, 1) and (1, 0), but (1, 1) is
    // about 1.414 away. In a 4 x 4 kernel with centre (1, 1), radius 2 reaches column 3 in row 1
    // and row 3 in column 1 only.
    int32_t rows, columns;
    double radius;
    Matrix expected;
  } even[] = {
      {2, 2, 1, {{1, 1}, {1, 0}}},
      {4, 4, 100, Matrix(4, std::vector<double>(4, 1))},
      {3, 4, 1e300, Matrix(3, std::vector<double>(4, 1))},
      {4, 3, 1e300, Matrix(4, std::vector<double>(3, 1))},
      {4, 4, 1, {{0, 1, 0, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}}},
      {4, 4, 2, {{1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 0}, {0, 1, 0, 0}}},
  };
  for (const auto &c : even) {
    // The temporary kernel from Make lives until the end of the full declaration expression, so
    // the pointer from get() stays valid throughout the call.
    const Kernel d(eklb_KernelFillCircle(Make(Matrix(c.rows, std::vector<double>(c.columns, 0))).get(), c.radius,
                                         1, nullptr));
    EXPECT_EQ(Values(*d), c.expected) << c.rows << " x " << c.columns << ", radius " << c.radius;
  }
}

TEST(KernelEditing, NormalizingAndResizing) {
  // The sum is 1 - 1 + 2 - 2 = 0, which cannot divide anything: the operation must still succeed
  // and return the values as they are.
  const Kernel zero = Make({{1, -1}, {2, -2}});
  ErrorSlot err;
  const Kernel same(eklb_KernelNormalize(zero.get(), &err));
  ASSERT_TRUE(same) << Chain(err);
  EXPECT_EQ(Values(*same), Values(*zero));
  const Kernel quarter(eklb_KernelNormalize(Make({{1, 1}, {1, 1}}).get(), &err));
  EXPECT_EQ(Values(*quarter), (Matrix{{0.25, 0.25}, {0.25, 0.25}}));

  const Kernel k = Make(Distinct(3, 3));
  // Shrinking keeps the centre cell: (1, 1) of the 3 x 3 kernel holds 3 * 1 + 1 + 1 = 5.
  const Kernel centre(eklb_KernelChangeSize(k.get(), 1, 1, 0, &err));
  EXPECT_EQ(Values(*centre), (Matrix{{5}}));
  // Growing from 3 to 5 moves the values by 2 - 1 = 1 row and column, which leaves a frame one
  // cell wide for the fill.
  const Kernel framed(eklb_KernelChangeSize(k.get(), 5, 5, 0, &err));
  EXPECT_EQ(Values(*framed),
            (Matrix{{0, 0, 0, 0, 0}, {0, 1, 2, 3, 0}, {0, 4, 5, 6, 0}, {0, 7, 8, 9, 0}, {0, 0, 0, 0, 0}}));
  // A negative size is refused when the new kernel is created, so the report carries code 2. The
  // result is null, hence no owner for it here.
  EXPECT_FALSE(eklb_KernelChangeSize(k.get(), -1, 3, 0, &err));
  EXPECT_TRUE(Reported(err, "eklb_KernelChangeSize", 2, "Error creating new kernel")) << Chain(err);
}

// Finite values whose plain sum passes the largest double are divided by their true sum (taken
// over the values scaled by a power of two), not by an infinity that turned them all into 0; a
// true sum of 0 leaves them, and a kernel holding an infinity is divided by its infinite sum.
TEST(KernelEditing, NormalizingValuesNearTheLargestDouble) {
  constexpr double kMax = std::numeric_limits<double>::max(), kInf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const struct {
    // The sum of four times 1e308 is 4e308, beyond a double, but each share is still 0.25. In the
    // fourth case the sum is kMax + kMax - kMax + 1, which rounds to kMax, so the last share is 1
    // / kMax. In the last case infinity over infinity is NaN and 1 over infinity is 0.
    Matrix values, expected;
  } cases[] = {
      {{{1e308, 1e308}, {1e308, 1e308}}, {{0.25, 0.25}, {0.25, 0.25}}},
      {{{1e308, -1e308}, {1e308, 1e308}}, {{0.5, -0.5}, {0.5, 0.5}}},
      {{{kMax, kMax}}, {{0.5, 0.5}}},
      {{{kMax, kMax}, {-kMax, 1}}, {{1, 1}, {-1, 1 / kMax}}},
      {{{kMax, kMax}, {-kMax, -kMax}}, {{kMax, kMax}, {-kMax, -kMax}}},
      {{{kInf, 1}, {1, 1}}, {{nan, 0}, {0, 0}}},
  };
  for (const auto &c : cases) {
    ErrorSlot err;
    const Kernel normalized(eklb_KernelNormalize(Make(c.values).get(), &err));
    ASSERT_TRUE(normalized) << Chain(err);
    const Matrix got = Values(*normalized);
    // NaN compares unequal to itself, so a whole-matrix comparison would fail on a correct result;
    // such cells are checked with isnan and the others exactly.
    for (std::size_t i = 0; i < got.size(); ++i)
      for (std::size_t j = 0; j < got[i].size(); ++j)
        if (std::isnan(c.expected[i][j])) EXPECT_TRUE(std::isnan(got[i][j])) << c.values[i][j];
        else EXPECT_EQ(got[i][j], c.expected[i][j]) << c.values[i][j] << " at " << i << ", " << j;
  }
}

// A negative count would index outside the kernel: every shift refuses it with its code 3.
TEST(KernelEditing, NegativeShiftCountsAreRefused) {
  const Kernel k = Make(Distinct(3, 3));
  for (const Operation &op : kOperations) {
    const std::string name = op.name;
    // The table is filtered by name, so a new shift operation added to it is covered here without
    // further change.
    if (name.find("Shift") == std::string::npos) continue;
    SCOPED_TRACE(name);
    ErrorSlot err;
    // The other arguments stay valid, which leaves the count as the only reason for a refusal.
    Params p = kSquare;
    p.count = -1;
    EXPECT_FALSE(op.call(k.get(), p, &err));
    const bool fills = name.find("Fill") != std::string::npos;
    // Swaps the prefix: "eklb_KernelShiftUpFill" gives "eklb_MatrixShiftUpFill". The shifts with
    // fill pass on the refusal of this inner function, while the circular ones report the negative
    // count themselves.
    const std::string step = "eklb_MatrixShift" + name.substr(std::string("eklb_KernelShift").size());
    EXPECT_TRUE(Reported(err, op.name, 3, fills ? ("Error in " + step).c_str() : "Negative shift count -1"))
        << Chain(err);
    // Only the shifts with fill have a second report, so next is read in this case alone.
    if (fills) {
      EXPECT_TRUE(Reported(err->next, step.c_str(), 2)) << Chain(err);
    }
  }
}

// Without a kernel: code 1, bare from the operations that make a new matrix, above the copy's
// report from those that start from a copy. A filled slot makes every one return at once.
TEST(KernelEditing, MissingKernelsAndFilledSlots) {
  const Kernel k = Make(Distinct(3, 3));
  for (const Operation &op : kOperations) {
    SCOPED_TRACE(op.name);
    ErrorSlot err;
    EXPECT_FALSE(op.call(nullptr, kSquare, &err));
    // Must stop the test when no report was made, since the next line dereferences it.
    ASSERT_TRUE(err);
    // The length of the chain tells the two groups apart: operations that begin by copying the
    // kernel add their own report above that of eklb_CopyKernel.
    if (err->next) {
      EXPECT_TRUE(Reported(err, op.name, 1, "Error copying kernel")) << Chain(err);
      EXPECT_TRUE(Reported(err->next, "eklb_CopyKernel", 1, "Invalid kernel")) << Chain(err);
    } else {
      EXPECT_TRUE(Reported(err, op.name, 1, "Invalid kernel")) << Chain(err);
    }
    const std::string before = Chain(err);
    // A plain pointer to the report that err still owns. Its address serves as a filled slot, and
    // comparing it with err.get() afterwards shows whether the call replaced the report.
    Eerr_ErrorReport *slot = err.get();
    EXPECT_FALSE(op.call(k.get(), kSquare, &slot));
    EXPECT_EQ(slot, err.get());
    // The text of the chain is compared too, because a report appended behind the first would
    // leave the pointer unchanged.
    EXPECT_EQ(Chain(err), before);
  }
}

TEST(KernelEditing, ExhaustedMemoryIsReported) {
  const Kernel k = Make(Distinct(3, 3));
  for (const Operation &op : kOperations) {
    SCOPED_TRACE(op.name);
    // Shared by the two lambdas below: the first stores the result and says whether there was one,
    // the second frees it.
    Eklb_Kernel *made = nullptr;
    taviron::testing::SweepAllocationFailures([&](E e) { return (made = op.call(k.get(), kSquare, e)) != nullptr; },
                                              [&] { eklb_FreeKernel(made); });
  }
}

} // namespace
