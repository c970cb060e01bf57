// Kernel editing: every operation is one row of a table (how the result starts, its shape, the
// checks of its inner step and the map of its elements), applied by one routine.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "erga.h"
#include "eklb_internal.h"
#include "owned_records.h"

namespace lower = taviron::lower;
using taviron::eklb::At;
using taviron::eklb::Busy;
using taviron::eklb::KernelPtr;
using taviron::eklb::Usable;

namespace {

// The arguments of an operation (those it does not take stay 0).
struct Arguments {
  // Held in 64 bits although callers pass an int32_t, so that j + count or i + count in a map
  // cannot overflow near the top of the 32-bit range.
  int64_t count = 0; // shift count
  // Has two uses: the fill shifts and the resize preset the whole result with it, while the
  // rectangle and circle write it only into the cells they cover.
  double value = 0;  // fill value
  // Sides of the filled rectangle in cells: width counts columns and height counts rows. Zero or a
  // negative value in either covers nothing.
  int32_t width = 0, height = 0;
  double radius = 0;
  int32_t rows = 0, columns = 0; // size of a resized kernel
};

// The source's size and the arguments, as the maps see them.
struct Frame {
  // Rows and columns of the source, not of the result: for turned and resized kernels the two
  // differ, and maps must mirror and wrap by these.
  int64_t R, C;
  const Arguments &a;
};

// What result element (i, j) becomes: it keeps what it holds, takes source element (row,
// column) when that exists, or takes the operation's value.
struct Cell {
  // What Keep leaves behind depends on the operation's start: the source's own element in a copy,
  // or the preset fill value in a new matrix that fills.
  enum Kind { Keep, Source, Value } kind;
  // Read only for Source, and allowed to lie outside the source: Fill checks the range and then
  // treats the cell as Keep. The fill shifts and the resize rely on this.
  int64_t row = 0, column = 0;
};
constexpr Cell Keep() { return {Cell::Keep}; }
constexpr Cell From(int64_t row, int64_t column) { return {Cell::Source, row, column}; }
// Row and column are worked out even when the condition is false. They are plain numbers there,
// and nothing is read through them.
constexpr Cell FromIf(bool where, int64_t row, int64_t column) { return where ? From(row, column) : Keep(); }
constexpr Cell ValueIf(bool where) { return where ? Cell{Cell::Value} : Keep(); }

using Map = Cell (*)(int64_t i, int64_t j, const Frame &f);

// The halves: columns (rows) of the left (top) half lie below floor(n/2), those of the right
// (bottom) half from ceil(n/2) on; the middle of an odd size belongs to neither.
constexpr bool Low(int64_t k, int64_t n) { return k < n / 2; }
// With n = 5, Low holds 0 and 1, High holds 3 and 4, and 2 is in neither. With n = 4 the halves
// are 0, 1 and 2, 3, with no middle.
constexpr bool High(int64_t k, int64_t n) { return k >= (n + 1) / 2; }

// Where the triangle rotate copies start and end in row i: (2i + 1) C / 2R.
double Slope(int64_t i, const Frame &f) { return double(2 * i + 1) * double(f.C) / double(2 * f.R); }

// The centred rectangle: sides at most the kernel's, none when not positive.
bool InRectangle(int64_t i, int64_t j, const Frame &f) {
  // Cutting the sides first means a request of 10 columns on a 5-column kernel acts as 5, so the
  // bounds below need no further clipping.
  const int64_t h = std::min<int64_t>(f.a.height, f.R), w = std::min<int64_t>(f.a.width, f.C);
  if (h < 1 || w < 1) return false;
  // For an even size this is the upper or left one of the two middle cells: 4 rows give row 1.
  const int64_t cr = (f.R - 1) / 2, cc = (f.C - 1) / 2;
  // An even side has its extra cell below or right of the centre. With R = 5 and h = 2, cr is 2
  // and rows 2 to 3 are covered; with R = 4 and h = 4, cr is 1 and rows 0 to 3 are covered, the
  // whole kernel.
  return i >= cr - (h - 1) / 2 && i <= cr + h / 2 && j >= cc - (w - 1) / 2 && j <= cc + w / 2;
}

// The centred disc: rows within trunc(r) of the centre row, and in row i the columns within
// trunc(sqrt(r^2 - f^2)) of the centre column (f the row's distance), both cut to the kernel.
// (Columns right of the centre are counted from it as the rows below it are: an even width's last
// column, two past the column mirrored about the centre, is reached as an even height's last row.)
bool InDisc(int64_t i, int64_t j, const Frame &f) {
  const double r = f.a.radius;
  // Must come before the clamp: NaN passes through std::clamp unchanged, and converting it to an
  // integer is undefined.
  if (std::isnan(r)) return false;
  // Rows plus columns exceeds the distance between any two rows or columns, so an infinite radius
  // can be replaced by it without changing the covered cells.
  const double reach = double(f.R + f.C); // a larger radius covers no more
  const int64_t cr = (f.R - 1) / 2, cc = (f.C - 1) / 2;
  // Below -1 a radius holds no row, as -1 does; the bound keeps its conversion in range.
  const auto t = static_cast<int64_t>(std::trunc(std::clamp(r, -1.0, reach)));
  // With t = -1 the range runs from cr + 1 to cr - 1 and is empty, so no row passes. This test
  // also bounds d below by the radius.
  if (i < std::max<int64_t>(cr - t, 0) || i > std::min(cr + t, f.R - 1)) return false;
  const double d = double(cr - i);
  // The upper bound is applied before the conversion because r * r can overflow to infinity for a
  // huge radius. With r = 2.5 the half widths are 2 in the centre row, 2 one row away (sqrt 5.25)
  // and 1 two rows away (sqrt 2.25), so a 5 by 5 kernel gets rows of 3, 5, 5, 5 and 3 cells.
  const auto half = static_cast<int64_t>(std::trunc(std::min(std::sqrt(std::max(r * r - d * d, 0.0)), reach)));
  return j >= std::max<int64_t>(cc - half, 0) && j <= std::min(cc + half, f.C - 1);
}

// The remainder in C++ takes the sign of k, so n is added and the remainder taken again to land in
// 0 to n - 1: Wrap(-2, 5) goes from -2 to 3. n must be positive.
constexpr int64_t Wrap(int64_t k, int64_t n) { return ((k % n) + n) % n; }

// How an operation makes its result.
enum class Start { NewMatrix, Copy };
// Turned swaps the source's rows and columns, and Given takes both from the arguments. Derive
// consults this only for a new matrix; a copy has the source's size by nature.
enum class Shape { Same, Turned, Given };

// One row of the table. The rows are initialised by position, so a new member belongs at the end
// with a default; placed earlier, it would shift the flags of the existing rows.
struct Operation {
  // The public function's name, under which Derive files its own reports.
  const char *name;
  Start start;
  Shape shape;
  // Null only in the normalizing row, for which Fill returns before the element loop.
  Map map;
  // Besides naming the wrapped report, it selects the code of a negative count: 2 under the step's
  // name, 3 when there is no step and the operation reports directly.
  const char *step = nullptr; // the inner step its reports are wrapped under
  // Needed by maps that can point outside the source, since those cells are never written by the
  // element loop.
  bool fills = false;         // the new matrix starts at the fill value
  bool counted = false;       // takes a shift count, which must not be negative
  // Set for the diagonal reflections, whose maps exchange row and column and use R for both; on an
  // oblong source they would address the wrong cells.
  bool square = false;        // the source must be square
  bool normalizes = false;    // divides by the sum of the elements instead of a map
};

constexpr Start kNew = Start::NewMatrix, kCopy = Start::Copy;
constexpr Shape kSame = Shape::Same, kTurned = Shape::Turned;

// ---- The table ---------------------------------------------------------------------------------

constexpr Operation kShiftRightCircular{"eklb_KernelShiftRightCircular", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i, Wrap(j - f.a.count % f.C, f.C)); }, nullptr, false, true};
// The count is reduced modulo the width first, so any size of shift works. With 5 columns and a
// count of 7 the shift is 2, and result column 4 takes Wrap(6, 5) = source column 1.
constexpr Operation kShiftLeftCircular{"eklb_KernelShiftLeftCircular", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i, Wrap(j + f.a.count % f.C, f.C)); }, nullptr, false, true};
constexpr Operation kShiftUpCircular{"eklb_KernelShiftUpCircular", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(Wrap(i + f.a.count % f.R, f.R), j); }, nullptr, false, true};
// Moving down means reading from above: with 3 rows and a count of 1, row 0 takes Wrap(-1, 3) =
// row 2, the old bottom row.
constexpr Operation kShiftDownCircular{"eklb_KernelShiftDownCircular", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(Wrap(i - f.a.count % f.R, f.R), j); }, nullptr, false, true};
// No wrapping here: with 4 columns and a count of 1, column 0 asks for source column -1 and keeps
// the fill value, while column 3 takes column 2. A count of at least the width leaves nothing but
// fill.
constexpr Operation kShiftRightFill{"eklb_KernelShiftRightFill", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i, j - f.a.count); }, "eklb_MatrixShiftRightFill", true, true};
constexpr Operation kShiftLeftFill{"eklb_KernelShiftLeftFill", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i, j + f.a.count); }, "eklb_MatrixShiftLeftFill", true, true};
// The cells left at the fill value are the last rows, where i + count reaches R or more.
constexpr Operation kShiftUpFill{"eklb_KernelShiftUpFill", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i + f.a.count, j); }, "eklb_MatrixShiftUpFill", true, true};
constexpr Operation kShiftDownFill{"eklb_KernelShiftDownFill", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i - f.a.count, j); }, "eklb_MatrixShiftDownFill", true, true};

constexpr Operation kFlipHorizontal{"eklb_KernelFlipHorizontal", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(i, f.C - 1 - j); }};
constexpr Operation kFlipVertical{"eklb_KernelFlipVertical", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(f.R - 1 - i, j); }};
// Mirrors about the diagonal from lower left to upper right. A 2 by 3 source gives a 3 by 2 result
// whose (0, 0) takes (1, 2) and whose (2, 1) takes (0, 0).
constexpr Operation kFlipULLR{"eklb_KernelFlipULLR", kNew, kTurned,
    [](int64_t i, int64_t j, const Frame &f) { return From(f.R - 1 - j, f.C - 1 - i); }};
// The plain transpose: the main diagonal stays in place and needs no source size.
constexpr Operation kFlipLLUR{"eklb_KernelFlipLLUR", kNew, kTurned,
    [](int64_t i, int64_t j, const Frame &) { return From(j, i); }};
// The source's last column becomes the first row: result (0, 0) takes (0, C - 1), the upper right
// corner.
constexpr Operation kRotate90Counterclockwise{"eklb_KernelRotate90Counterclockwise", kNew, kTurned,
    [](int64_t i, int64_t j, const Frame &f) { return From(j, f.C - 1 - i); }};
constexpr Operation kRotate180{"eklb_KernelRotate180", kNew, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return From(f.R - 1 - i, f.C - 1 - j); }};
// The source's first column, read from the bottom up, becomes the first row: result (0, 0) takes
// (R - 1, 0), the lower left corner.
constexpr Operation kRotate90Clockwise{"eklb_KernelRotate90Clockwise", kNew, kTurned,
    [](int64_t i, int64_t j, const Frame &f) { return From(f.R - 1 - j, i); }};

// With 5 columns, columns 3 and 4 take columns 1 and 0, and column 2 keeps its copied values. The
// source is read, not the result, so the order of the loop does not matter.
constexpr Operation kReflectCopyLeftToRight{"eklb_KernelReflectCopyLeftToRight", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return FromIf(High(j, f.C), i, f.C - 1 - j); }};
constexpr Operation kReflectCopyRightToLeft{"eklb_KernelReflectCopyRightToLeft", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return FromIf(Low(j, f.C), i, f.C - 1 - j); }};
constexpr Operation kReflectCopyTopToBottom{"eklb_KernelReflectCopyTopToBottom", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return FromIf(High(i, f.R), f.R - 1 - i, j); }};
constexpr Operation kReflectCopyBottomToTop{"eklb_KernelReflectCopyBottomToTop", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return FromIf(Low(i, f.R), f.R - 1 - i, j); }};
// Replaces the cells below the diagonal running from lower left to upper right; that diagonal
// itself keeps its values. In a 3 by 3 kernel (2, 2) takes (0, 0) and (1, 2) takes (0, 1).
constexpr Operation kReflectCopyULToLR{"eklb_KernelReflectCopyULToLR", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return FromIf(i + j > f.R - 1, f.R - 1 - j, f.R - 1 - i); },
    "eklb_MatrixReflectCopyULToLR", false, false, true};
// Cells below the main diagonal take their transposed partner, so (2, 0) takes (0, 2) and the
// result is symmetric about that diagonal.
constexpr Operation kReflectCopyURToLL{"eklb_KernelReflectCopyURToLL", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &) { return FromIf(j < i, j, i); }, "eklb_MatrixReflectCopyURToLL", false,
    false, true};
constexpr Operation kReflectCopyLLToUR{"eklb_KernelReflectCopyLLToUR", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &) { return FromIf(j > i, j, i); }, "eklb_MatrixReflectCopyLLToUR", false,
    false, true};
constexpr Operation kReflectCopyLRToUL{"eklb_KernelReflectCopyLRToUL", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return FromIf(i + j < f.R - 1, f.R - 1 - j, f.R - 1 - i); },
    "eklb_MatrixReflectCopyLRToUL", false, false, true};

// The rotate copies take the point mirror through the centre.
constexpr Cell Mirror(bool where, int64_t i, int64_t j, const Frame &f) { return FromIf(where, f.R - 1 - i, f.C - 1 - j); }
// Unlike the reflection of the same halves, the row is reversed as well: in a 3 by 4 kernel (0, 3)
// takes (2, 0), not (0, 0). A middle column keeps its values.
constexpr Operation kRotateCopyLeftToRight{"eklb_KernelRotateCopyLeftToRight", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return Mirror(High(j, f.C), i, j, f); }};
constexpr Operation kRotateCopyRightToLeft{"eklb_KernelRotateCopyRightToLeft", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return Mirror(Low(j, f.C), i, j, f); }};
constexpr Operation kRotateCopyTopToBottom{"eklb_KernelRotateCopyTopToBottom", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return Mirror(High(i, f.R), i, j, f); }};
constexpr Operation kRotateCopyBottomToTop{"eklb_KernelRotateCopyBottomToTop", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return Mirror(Low(i, f.R), i, j, f); }};
constexpr Operation kRotateCopyULToLR{"eklb_KernelRotateCopyULToLR", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) {
      // In a 4 by 4 kernel Slope is i + 0.5, so row i is replaced from column 4 - i on: nothing in
      // row 0, column 3 in row 1, columns 1 to 3 in row 3. The diagonal i + j = 3 keeps its
      // values.
      return Mirror(double(j) >= std::trunc(double(f.C) - Slope(i, f) + 0.5), i, j, f);
    }};
// In a 4 by 4 kernel the limit is i - 1, the cells left of the main diagonal. In a 2 by 4 kernel
// Slope is 1 and 3, which gives column 0 in row 0 and columns 0 to 2 in row 1.
constexpr Operation kRotateCopyURToLL{"eklb_KernelRotateCopyURToLL", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return Mirror(double(j) <= std::ceil(Slope(i, f) - 0.5) - 1, i, j, f); }};
// The counterpart of the previous row: a 2 by 4 kernel is replaced from column 1 on in row 0 and
// from column 3 on in row 1, exactly the cells the other leaves alone.
constexpr Operation kRotateCopyLLToUR{"eklb_KernelRotateCopyLLToUR", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return Mirror(double(j) >= std::trunc(Slope(i, f) + 0.5), i, j, f); }};
constexpr Operation kRotateCopyLRToUL{"eklb_KernelRotateCopyLRToUL", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) {
      // In a 4 by 4 kernel the limit is 2 - i, so row 0 is replaced up to column 2, row 2 only in
      // column 0, and row 3 not at all.
      return Mirror(double(j) <= double(f.C - 1) - std::floor(Slope(i, f) + 0.5), i, j, f);
    }};

constexpr Operation kFillRectangle{"eklb_KernelFillRectangle", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return ValueIf(InRectangle(i, j, f)); }};
constexpr Operation kFillCircle{"eklb_KernelFillCircle", kCopy, kSame,
    [](int64_t i, int64_t j, const Frame &f) { return ValueIf(InDisc(i, j, f)); }};
// The only row without a map. It starts from a copy because the division works in place on the
// result.
constexpr Operation kNormalize{"eklb_KernelNormalize", kCopy, kSame, nullptr, "eklb_MatrixNormalize", false, false,
                               false, true};
// The result's centre over the source's: D(i, j) = S(i - dr, j - dc).
constexpr Operation kChangeSize{"eklb_KernelChangeSize", kNew, Shape::Given,
    [](int64_t i, int64_t j, const Frame &f) {
      // Growing 3 rows to 5 gives dr = 1: result row 1 takes source row 0, and rows 0 and 4 fall
      // outside the source and keep the fill value. Shrinking 5 to 3 gives dr = -1, so result row
      // 0 takes source row 1 and the outer rows are dropped.
      const int64_t dr = (f.a.rows - 1) / 2 - (f.R - 1) / 2, dc = (f.a.columns - 1) / 2 - (f.C - 1) / 2;
      return From(i - dr, j - dc);
    },
    "eklb_MatrixChangeSize", true};

// ---- The routine -------------------------------------------------------------------------------

// Finite elements whose plain sum passed the largest double: each divided by their true sum, taken
// over the elements scaled down by a power of two above their count (exact), the scale undone
// after the division; nothing when that sum is 0.
void DivideByScaledSum(Egda_BaseData &matrix) {
  int exponent = 0;
  // frexp gives a power of two strictly above the count: 9 elements give exponent 4 (16), 4
  // elements give 3 (8). Each scaled term is then smaller than the largest double divided by the
  // count, so the sum cannot overflow.
  std::frexp(double(matrix.rows) * double(matrix.columns), &exponent);
  double scaled = 0.0;
  for (int32_t i = 0; i < matrix.rows; ++i)
    for (int32_t j = 0; j < matrix.columns; ++j) scaled += std::ldexp(At(matrix, i, j), -exponent);
  if (scaled == 0) return;
  // Since the true sum is scaled times 2^exponent, the quotient needs the same power taken off
  // again. Four elements of 1e308 scale to 1.25e307 each and sum to 5e307; 1e308 / 5e307 = 2, and
  // 2 / 8 = 0.25.
  for (int32_t i = 0; i < matrix.rows; ++i)
    for (int32_t j = 0; j < matrix.columns; ++j) At(matrix, i, j) = std::ldexp(At(matrix, i, j) / scaled, -exponent);
}

// Tells a sum that overflowed from one that is infinite because an element is; only the former can
// be rescued by scaling.
bool AllFinite(const Egda_BaseData &matrix) {
  for (int32_t i = 0; i < matrix.rows; ++i)
    for (int32_t j = 0; j < matrix.columns; ++j)
      if (!std::isfinite(At(matrix, i, j))) return false;
  return true;
}

// Every element divided by the sum of all (the lower layer's feature total), unless it is 0.
bool Normalize(Egda_BaseData &matrix, const char *step, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // A single f64 cell that receives the total.
  lower::MatrixStackPtr sum(egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_F64, EGDA_SCALAR, &inner));
  if (!sum) {
    lower::ReportChained(err, inner, step, 1, "Error creating scalar for normalization");
    return false;
  }
  // Wraps the matrix as a one-layer input stack without copying it. These wrappers live on the
  // stack of this call and must not be kept beyond it.
  Egda_BaseData *layers[] = {&matrix};
  Egda_BaseDataStack input{1, 0, layers};
  Egda_BaseDataStack *stacks[] = {&input};
  Egda_ArgumentList arguments{1, stacks, nullptr};
  egda_BaseDataStackFunction(emsc_AddressOf_erga_FeatureTotal(), sum.get(), &arguments, &inner);
  // The call above returns nothing that is checked, so the report is the only sign of failure and
  // must be looked at before the total is read.
  if (inner) {
    lower::ReportChained(err, inner, step, 1, "Error computing sum of filter");
    return false;
  }
  const double total = At(*sum->layers[0], 0, 0);
  // Counts as success and leaves the copy as it is: a kernel of -1, 0, 1 comes back unchanged. A
  // NaN total does not compare equal to 0 and goes on to the division.
  if (total == 0) return true;
  // Dividing by an overflowed sum would turn every finite element into 0.
  if (std::isinf(total) && AllFinite(matrix)) {
    DivideByScaledSum(matrix);
    return true;
  }
  if (!egda_BaseDataOperation(EGDA_OPERATION_DIVIDE, &matrix, total, EGDA_SCALAR_SECOND, &inner)) {
    lower::ReportChained(err, inner, step, 1, "Error normalizing filter");
    return false;
  }
  return true;
}

// The inner step: its checks, the fill, then every element of the result by the map (reading the
// source, which is never the result). Reports under the step's name, or the operation's own.
bool Fill(const Operation &op, const Egda_BaseData &source, Egda_BaseData &result, const Arguments &a,
          Eerr_ErrorReport **err) {
  const char *reporter = op.step ? op.step : op.name;
  if (op.counted && a.count < 0) {
    lower::Report(err, reporter, op.step ? 2 : 3, "Negative shift count %lld", static_cast<long long>(a.count));
    return false;
  }
  if (op.square && source.rows != source.columns) {
    lower::Report(err, reporter, 1, "Kernel must be square");
    return false;
  }
  lower::CalleeReport inner;
  // Must run before the element loop, which skips cells whose source lies outside; afterwards it
  // would wipe out the mapped elements.
  if (op.fills && !egda_BaseDataSetScalar(&result, a.value, 0, 0, &inner)) {
    lower::ReportChained(err, inner, reporter, 1, "Error intializing matrix to fill value");
    return false;
  }
  // Has to return ahead of the loop, because the normalizing row has no map to call. The result
  // already holds the copied elements.
  if (op.normalizes) return Normalize(result, reporter, err);
  const Frame frame{source.rows, source.columns, a};
  // The loop runs over the result's size while the frame carries the source's, which is what lets
  // turned and resized results share this code.
  for (int32_t i = 0; i < result.rows; ++i)
    for (int32_t j = 0; j < result.columns; ++j) {
      const Cell cell = op.map(i, j, frame);
      if (cell.kind == Cell::Value)
        At(result, i, j) = a.value;
      else if (cell.kind == Cell::Source && cell.row >= 0 && cell.row < frame.R && cell.column >= 0 && cell.column < frame.C)
        At(result, i, j) = At(source, static_cast<int32_t>(cell.row), static_cast<int32_t>(cell.column));
    }
  return true;
}

// Common path of all the exported functions: make the result kernel, let Fill write its elements,
// hand it over. Returns null on failure, with the failing step's report chained or passed on to
// err; the source is only read.
Eklb_Kernel *Derive(const Operation &op, const Eklb_Kernel *source, const Arguments &a, Eerr_ErrorReport **err) {
  if (Busy(err)) return nullptr;
  lower::CalleeReport inner;
  KernelPtr made;
  if (op.start == Start::NewMatrix) {
    // Checked before source->matrix is followed for the size. The copying branch has no such check
    // and relies on eklb_CopyKernel failing instead.
    if (!Usable(source)) {
      lower::Report(err, op.name, 1, "Invalid kernel");
      return nullptr;
    }
    const Egda_BaseData &m = *source->matrix;
    const int32_t rows = op.shape == Shape::Same ? m.rows : op.shape == Shape::Turned ? m.columns : a.rows;
    const int32_t columns = op.shape == Shape::Same ? m.columns : op.shape == Shape::Turned ? m.rows : a.columns;
    // The result inherits the source's name and description; only its size and elements differ.
    made.reset(eklb_CreateKernel(source->name, source->description, rows, columns, nullptr, &inner));
    if (!made) {
      lower::ReportChained(err, inner, op.name, 2, "Error creating new kernel");
      return nullptr;
    }
  } else {
    made.reset(eklb_CopyKernel(source, &inner));
    if (!made) {
      lower::ReportChained(err, inner, op.name, 1, "Error copying kernel");
      return nullptr;
    }
  }
  if (!Fill(op, *source->matrix, *made->matrix, a, &inner)) {
    // The code is the position of the step: after the validity check (1) and the creation (2)
    // filling is 3, after the copy (1) it is 2. Without a step name Fill has already reported
    // under the operation's name, so its report goes on unwrapped.
    if (op.step)
      lower::ReportChained(err, inner, op.name, op.start == Start::NewMatrix ? 3 : 2, "Error in %s", op.step);
    else
      lower::PassOn(err, inner);
    return nullptr;
  }
  // Ownership passes to the caller here; on the earlier returns the smart pointer still holds the
  // unfinished kernel and disposes of it.
  return made.release();
}

// Circular shifts leave the fill at 0, which their table rows never use.
Arguments Counted(int32_t count, double fill = 0) {
  Arguments a;
  a.count = count;
  a.value = fill;
  return a;
}

} // namespace

extern "C" {

// Like the other exported functions, the body is a function try block whose handler comes from
// TAVIRON_GUARD, so that exceptions are dealt with at this C boundary. The returned kernel belongs
// to the caller.
Eklb_Kernel *eklb_KernelShiftRightCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err) try {
  return Derive(kShiftRightCircular, kernel, Counted(count), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftLeftCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err) try {
  return Derive(kShiftLeftCircular, kernel, Counted(count), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftUpCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err) try {
  return Derive(kShiftUpCircular, kernel, Counted(count), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftDownCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err) try {
  return Derive(kShiftDownCircular, kernel, Counted(count), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftRightFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err) try {
  // A count of 0 gives the source's elements unchanged, and a negative count gives null with a
  // report.
  return Derive(kShiftRightFill, kernel, Counted(count, fill), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftLeftFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err) try {
  return Derive(kShiftLeftFill, kernel, Counted(count, fill), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftUpFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err) try {
  return Derive(kShiftUpFill, kernel, Counted(count, fill), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelShiftDownFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err) try {
  return Derive(kShiftDownFill, kernel, Counted(count, fill), err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelFlipHorizontal(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  // The empty braces give an Arguments with every member at its default, as this map uses only the
  // source's size.
  return Derive(kFlipHorizontal, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelFlipVertical(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kFlipVertical, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelFlipULLR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kFlipULLR, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelFlipLLUR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kFlipLLUR, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotate90Counterclockwise(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotate90Counterclockwise, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotate180(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotate180, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotate90Clockwise(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotate90Clockwise, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyLeftToRight(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyLeftToRight, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyRightToLeft(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyRightToLeft, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyTopToBottom(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyTopToBottom, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyBottomToTop(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyBottomToTop, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyULToLR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  // An oblong kernel is refused with a report wrapped under this function's name; the rotate copy
  // between the same corners accepts one.
  return Derive(kReflectCopyULToLR, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyURToLL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyURToLL, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyLLToUR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyLLToUR, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelReflectCopyLRToUL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kReflectCopyLRToUL, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyLeftToRight(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyLeftToRight, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyRightToLeft(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyRightToLeft, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyTopToBottom(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyTopToBottom, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyBottomToTop(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyBottomToTop, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyULToLR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  // Takes any size of kernel, since the dividing line is computed per row from both rows and
  // columns.
  return Derive(kRotateCopyULToLR, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyURToLL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyURToLL, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyLLToUR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyLLToUR, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelRotateCopyLRToUL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  return Derive(kRotateCopyLRToUL, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelFillRectangle(const Eklb_Kernel *kernel, int32_t width, int32_t height, double value,
                                      Eerr_ErrorReport **err) try {
  // Width comes before height in the parameters, columns before rows, the reverse of the order in
  // eklb_KernelChangeSize.
  Arguments a;
  a.width = width;
  a.height = height;
  a.value = value;
  return Derive(kFillRectangle, kernel, a, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelFillCircle(const Eklb_Kernel *kernel, double radius, double value, Eerr_ErrorReport **err) try {
  // The radius is in cells and may be fractional: 0 sets the centre cell alone, while NaN or a
  // radius of -1 or less gives an unchanged copy.
  Arguments a;
  a.radius = radius;
  a.value = value;
  return Derive(kFillCircle, kernel, a, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelNormalize(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  // Elements that sum to 0 make this return a plain copy, without a report.
  return Derive(kNormalize, kernel, {}, err);
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_KernelChangeSize(const Eklb_Kernel *kernel, int32_t rows, int32_t columns, double fill,
                                   Eerr_ErrorReport **err) try {
  // The fill value shows only where the new size reaches past the source. Going from 3 to 4
  // columns gives an offset of 1 - 1 = 0, so the added column is on the right.
  Arguments a;
  a.rows = rows;
  a.columns = columns;
  a.value = fill;
  return Derive(kChangeSize, kernel, a, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
