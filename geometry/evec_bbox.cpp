// Coordinates, bounding boxes and clip windows.
#include <algorithm>
#include <cmath>

#include "efga.h"
#include "efio.h"
#include "eirf.h"
#include "emsc.h"
#include "evec.h"
#include "evec_internal.h"
#include "guard.h"

namespace geo = taviron::geometry;

namespace {

// A box whose four values can be read (or written) through its steps.
bool IsBox(const Evec_Bbox *box) { return geo::IsCoordMatrix(box, 2, 2); }

// The row (0 x, 1 y) of a box read from its stored values x1, y1, x2, y2, normalised.
void StoredRow(const Evec_Bbox &box, int row, double &low, double &high) {
  // The four doubles lie in one run from origin: x1 at byte 0, y1 at 8, x2 at 16, y2 at 24. Row 1
  // therefore reads bytes 8 and 24, and a box stored as (9, 2, 4, 7) gives x 4 to 9 and y 2 to 7.
  const double a = geo::Load(box.origin + 8 * row);
  const double b = geo::Load(box.origin + 16 + 8 * row);
  low = std::min(a, b);
  high = std::max(a, b);
}

// The counterpart of StoredRow, with the same offsets: low goes to the first corner and high to
// the second. The values are stored as given, so a caller that passes low > high leaves an
// inverted row.
void StoreRow(Evec_Bbox &box, int row, double low, double high) {
  geo::Store(box.origin + 8 * row, low);
  geo::Store(box.origin + 16 + 8 * row, high);
}

// The intersection test of two valid boxes into an optional valid output.
int32_t Intersect(const Evec_Bbox &a, const Evec_Bbox &b, Evec_Bbox *output) {
  // Both inputs of a row are read before that row is stored, so output may be the same box as a or
  // b. Keep that order if this loop changes.
  int32_t result = 1;
  for (int row = 0; row < 2 && result == 1; ++row) {
    double alow, ahigh, blow, bhigh;
    StoredRow(a, row, alow, ahigh);
    StoredRow(b, row, blow, bhigh);
    const double low = std::max(alow, blow);
    const double high = std::min(ahigh, bhigh);
    // The row is stored before the test, so a miss leaves traces in output. With x 0 to 2 against
    // 5 to 9, low 5 and high 2 are written, the result is 0 and the y row keeps its former values.
    if (output) StoreRow(*output, row, low, high);
    // Boxes that only touch still intersect: x 0 to 4 against 4 to 9 gives low = high = 4, which
    // passes.
    if (low > high) result = 0;
  }
  return result;
}

// True when the point lies in at least one of the window's boxes, each widened by d on all four
// sides. Edges count as inside. With d = 2 a box from x 0 to 10 accepts x = -1.5, since -2 <=
// -1.5.
bool InWindow(const ClipWind *window, const Evec_Coord *coord, double d) {
  if (!window || !window->boxes || window->count < 0 || !coord) return false;
  if (window->count == 0) return true;
  const double x = coord->x, y = coord->y;
  for (int32_t i = 0; i < window->count; ++i) {
    const Evec_Bbox *box = window->boxes[i];
    // An unusable slot is passed over rather than failing the test, so the boxes after it still
    // count.
    if (!IsBox(box)) continue;
    // A caller's box may hold its corners in either order.
    const geo::Steps v(*box);
    const double x1 = std::min(v.X(0), v.X(1)), x2 = std::max(v.X(0), v.X(1));
    const double y1 = std::min(v.Y(0), v.Y(1)), y2 = std::max(v.Y(0), v.Y(1));
    if (x1 - d <= x && x <= x2 + d && y1 - d <= y && y <= y2 + d) return true;
  }
  return false;
}

// Writes an extent as the box's two corners, (x1, y1) first, without ordering them. The box must
// have passed IsBox or come from evec_BboxCreate.
void Fill(Evec_Bbox *box, const geo::Extent &e) {
  const geo::Steps v(*box);
  v.Set(0, e.x1, e.y1);
  v.Set(1, e.x2, e.y2);
}

} // namespace

extern "C" {

Evec_Coord *evec_CoordCreate(Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // Running out of memory shows only as a null result; no report is written for it here.
  return static_cast<Evec_Coord *>(emsc_HeapMalloc(sizeof(Evec_Coord)));
} TAVIRON_GUARD(err, nullptr)

void evec_CoordDelete(Evec_Coord *coord, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  emsc_HeapFree(coord);
} TAVIRON_GUARD_VOID(err)

Evec_Bbox *evec_BboxCreate(Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // The report of the creation call is collected in inner and dropped, so the caller learns of a
  // failure from the null result. The functions below that want a report write their own.
  Eerr_ErrorReport *inner = nullptr;
  Evec_Bbox *box = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
  eerr_DeleteErrorReportEx(&inner);
  return box;
} TAVIRON_GUARD(err, nullptr)

void evec_BboxDelete(Evec_Bbox *box, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  egda_BaseDataDelete(box, nullptr);
} TAVIRON_GUARD_VOID(err)

void evec_BboxCopy(Evec_Bbox *destination, const Evec_Bbox *source, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsBox(destination) || !IsBox(source)) {
    geo::Report(err, "evec_BboxCopy", 1, "Bad parms to %s", "evec_BboxCopy");
    return;
  }
  // Corners are copied in their stored order, not normalised, so a box with x1 > x2 stays that way
  // in the destination.
  const geo::Steps from(*source), to(*destination);
  to.Set(0, from.X(0), from.Y(0));
  to.Set(1, from.X(1), from.Y(1));
} TAVIRON_GUARD_VOID(err)

void evec_BboxPrint(const Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!geo::IsCoordMatrix(matrix, 0)) {
    geo::Report(err, "evec_BboxPrint", 1, "Bad parms to %s", "evec_BboxPrint");
    return;
  }
  // Tables and matrices are walked column by column, other types row by row; pitch is the byte
  // distance between two such runs and 8 the size of one value. A matrix of 2 rows and 3 columns
  // prints x and y of point 0, then of point 1, then of point 2, one value to a line.
  const bool columnMajor = matrix->objectType == EGDA_TABLE || matrix->objectType == EGDA_MATRIX;
  const int32_t majors = columnMajor ? matrix->columns : matrix->rows;
  const int32_t minors = columnMajor ? matrix->rows : matrix->columns;
  for (int32_t i = 0; i < majors; ++i)
    for (int32_t j = 0; j < minors; ++j)
      efio_Printf("%f\n", geo::Load(matrix->origin + std::ptrdiff_t{i} * matrix->pitch +
                                    std::ptrdiff_t{j} * 8));
} TAVIRON_GUARD_VOID(err)

Eirf_Rectangle *evec_FormBboxRectangle(const Evec_Bbox *box, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsBox(box)) {
    geo::Report(err, "evec_FormBboxRectangle", 1, "Bad parms to %s",
                "evec_FormBboxRectangle");
    return nullptr;
  }
  const geo::Steps v(*box);
  // Rounds a value to float precision and widens it again, so the rectangle may differ slightly
  // from the box: 16777217 becomes 16777216.
  const auto single = [](double value) { return static_cast<double>(static_cast<float>(value)); };
  Eerr_ErrorReport *inner = nullptr;
  // The arguments go in as both x values, then both y values, unlike the corner by corner order of
  // a box.
  Eirf_Rectangle *rectangle =
      eirf_RectangleCreate(single(v.X(0)), single(v.X(1)), single(v.Y(0)), single(v.Y(1)), &inner);
  eerr_DeleteErrorReportEx(&inner);
  return rectangle;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *evec_FormRectangleBbox(const Eirf_Rectangle *rectangle, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!rectangle) {
    geo::Report(err, "evec_FormRectangleBbox", 1, "Bad parms to %s",
                "evec_FormRectangleBbox");
    return nullptr;
  }
  // The new box belongs to the caller. If it cannot be made the result is null without a report.
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  if (!box) return nullptr;
  // Left and top form the first corner, right and bottom the second, taken over without ordering.
  Fill(box, {rectangle->left, rectangle->top, rectangle->right, rectangle->bottom});
  return box;
} TAVIRON_GUARD(err, nullptr)

int32_t evec_BboxIntersectBbox(const Evec_Bbox *a, const Evec_Bbox *b, Evec_Bbox *output,
                               Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // A null output is allowed and means a plain test; an output that is given must be a valid box,
  // or nothing is computed.
  if (!IsBox(a) || !IsBox(b) || (output && !IsBox(output))) {
    geo::Report(err, "evec_BboxIntersectBbox", 1, "Bad parms to %s",
                "evec_BboxIntersectBbox");
    return 0;
  }
  // Without an output box the call is a pure test: nothing needs to be made.
  return Intersect(*a, *b, output);
} TAVIRON_GUARD(err, 0)

int32_t evec_BboxOverlapBbox(const Evec_Bbox *a, const Evec_Bbox *b, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsBox(a) || !IsBox(b)) {
    geo::Report(err, "evec_BboxOverlapBbox", 1, "Bad parms to %s", "evec_BboxOverlapBbox");
    return 0;
  }
  const geo::Steps va(*a), vb(*b);
  return geo::ExtentsOverlap({va.X(0), va.Y(0), va.X(1), va.Y(1)},
                             {vb.X(0), vb.Y(0), vb.X(1), vb.Y(1)})
             ? 1
             : 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_BboxIntersectClipWind(const ClipWind *window, const Evec_Bbox *box,
                                   Evec_Bbox *output, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  int32_t result = 1;
  // A window without boxes restricts nothing: the answer is 1, box is not looked at and output is
  // left unwritten.
  if (window && window->count <= 0) return result;
  if (!window || !window->boxes) {
    geo::Report(err, "evec_BboxIntersectClipWind", 1, "Bad parms to %s",
                "evec_BboxIntersectClipWind");
    return 0;
  }
  for (int32_t i = 0; i < window->count && result == 1; ++i)
    result = evec_BboxIntersectBbox(window->boxes[i], box, output, err);
  return result;
} TAVIRON_GUARD(err, 0)

Evec_Bbox *evec_BboxUnionBbox(const Evec_Bbox *a, const Evec_Bbox *b, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // One of the two boxes may be null, but not both, and a box that is given must be valid.
  if ((!a && !b) || (a && !IsBox(a)) || (b && !IsBox(b))) {
    geo::Report(err, "evec_BboxUnionBbox", 1, "Bad parms to %s", "evec_BboxUnionBbox");
    return nullptr;
  }
  Evec_Bbox *result = evec_BboxCreate(nullptr);
  if (!result) {
    geo::Report(err, "evec_BboxUnionBbox", 2, "Failure in %s", "evec_BboxUnionBbox");
    return nullptr;
  }
  if (a && b) {
    for (int row = 0; row < 2; ++row) {
      double alow, ahigh, blow, bhigh;
      StoredRow(*a, row, alow, ahigh);
      StoredRow(*b, row, blow, bhigh);
      // The union is the smallest box around both, including any gap between them: x 0 to 4 and 6
      // to 9 give 0 to 9.
      StoreRow(*result, row, std::min(alow, blow), std::max(ahigh, bhigh));
    }
  } else {
    // With a single box its four values are copied as stored, so here, unlike in the union of two,
    // the corners may stay in reverse order.
    const Evec_Bbox &one = a ? *a : *b;
    for (int k = 0; k < 4; ++k) geo::Store(result->origin + 8 * k, geo::Load(one.origin + 8 * k));
  }
  return result;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *evec_GetBboxFromMatrixN(Evec_Bbox *box, const Egda_BaseData *matrix, int32_t n,
                                   Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // Reports from here carry the name of the shorter function, which hands its work to this one.
  static const char kReporter[] = "evec_GetBboxFromMatrix";
  if (n <= 0) {
    geo::Report(err, kReporter, 1, "Insufficient coordinates in matrix");
    return nullptr;
  }
  if (!geo::IsCoordMatrix(matrix) || (box && !IsBox(box))) {
    geo::Report(err, kReporter, 2, "Invalid input matrix");
    return nullptr;
  }
  // This check must follow IsCoordMatrix, since columns can be read only from a valid matrix.
  if (n > matrix->columns) {
    geo::Report(err, kReporter, 3, "Insufficient coordinates in matrix");
    return nullptr;
  }
  // A box passed in is filled and returned; otherwise a new one is made, which the caller must
  // delete. All argument checks come earlier, so a failed call leaves the caller's box unchanged.
  Evec_Bbox *result = box ? box : evec_BboxCreate(nullptr);
  if (!result) {
    geo::Report(err, kReporter, 4, "Error returned from evec_BboxCreate");
    return nullptr;
  }
  Fill(result, geo::ExtentOf(geo::Steps(*matrix), n));
  return result;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *evec_GetBboxFromMatrix(Evec_Bbox *box, const Egda_BaseData *matrix,
                                  Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // The matrix is checked here as well because its column count is read for the call below. A
  // matrix with no columns passes n = 0 and gets report 1 there.
  if (!geo::IsCoordMatrix(matrix)) {
    geo::Report(err, "evec_GetBboxFromMatrix", 2, "Invalid input matrix");
    return nullptr;
  }
  return evec_GetBboxFromMatrixN(box, matrix, matrix->columns, err);
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *evec_GetBboxFromCoordBlock(const Efga_CoordinateBlock *block, Evec_Bbox *box,
                                      Eerr_ErrorReport **err) try {
  geo::Clear(err);
  static const char kReporter[] = "evec_GetBboxFromCoordBlock";
  // Part 0 must be valid and hold a point, because its first point starts the extent. Later parts
  // that are unusable are just skipped.
  if (!block || block->count <= 0 || !block->parts || !geo::IsCoordMatrix(block->parts[0], 2, 1) ||
      (box && !IsBox(box))) {
    geo::Report(err, kReporter, 1, "Invalid input coordBlock");
    // Returns the caller's box untouched, or null if none was given, so a result that is not null
    // does not prove success; the report does.
    return box;
  }
  // Starting from a real point avoids artificial limits. From (3, 5), a next point (7, 1) moves
  // only x2 and y1, giving 3, 1, 7, 5.
  geo::Extent e = geo::ExtentOf(geo::Steps(*block->parts[0]), 1);
  for (int32_t p = 0; p < block->count; ++p) {
    const Egda_BaseData *part = block->parts[p];
    if (!geo::IsCoordMatrix(part, 2, 1)) continue;
    const geo::Steps v(*part);
    // Selections rather than branches (a value below the low end cannot also pass the high end,
    // nor can one that is not a number move either).
    for (int32_t j = 0; j < v.n; ++j) {
      const double x = v.X(j), y = v.Y(j);
      e.x1 = x < e.x1 ? x : e.x1;
      e.x2 = x > e.x2 ? x : e.x2;
      e.y1 = y < e.y1 ? y : e.y1;
      e.y2 = y > e.y2 ? y : e.y2;
    }
  }
  Evec_Bbox *result = box ? box : evec_BboxCreate(nullptr);
  if (!result) {
    geo::Report(err, kReporter, 2, "Error returned from evec_BboxCreate");
    return nullptr;
  }
  Fill(result, e);
  return result;
} TAVIRON_GUARD(err, nullptr)

ClipWind *evec_ClipWindCreate(int32_t count, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  auto *window = static_cast<ClipWind *>(emsc_HeapMalloc(sizeof(ClipWind)));
  if (!window) {
    geo::Report(err, "evec_ClipWindCreate", 1, "Error allocating ClipWind");
    return nullptr;
  }
  window->count = count;
  if (count > 0) {
    // A count whose slots would pass the largest block is refused as memory that runs out.
    window->boxes = taviron::lower::HeapNewArray<Evec_Bbox *>(count);
    if (!window->boxes) {
      // The window is released before returning, so the caller gets either a complete window or
      // null.
      emsc_HeapFree(window);
      geo::Report(err, "evec_ClipWindCreate", 2, "Error allocating ClipWind");
      return nullptr;
    }
  }
  return window;
} TAVIRON_GUARD(err, nullptr)

void evec_ClipWindDelete(ClipWind *window, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!window) return;
  // The window owns the boxes in its slots: they are deleted with it, so a box must not sit in two
  // windows or be deleted separately while still in its slot.
  if (window->boxes)
    for (int32_t i = 0; i < window->count; ++i) egda_BaseDataDelete(window->boxes[i], nullptr);
  emsc_HeapFree(window->boxes);
  emsc_HeapFree(window);
} TAVIRON_GUARD_VOID(err)

int32_t evec_CoordInClipWind(const ClipWind *window, const Evec_Coord *coord,
                             Eerr_ErrorReport **err) try {
  geo::Clear(err);
  return InWindow(window, coord, 0.0) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_CoordInClipWindWithBufferDistance(const ClipWind *window, const Evec_Coord *coord,
                                               double distance, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  // Only the size of the distance matters: -2 widens the boxes just as 2 does, and 0 gives the
  // plain test.
  return InWindow(window, coord, std::fabs(distance)) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_ClipLine(double *x0, double *y0, double *x1, double *y1, const Egda_BaseData *window,
                      Eerr_ErrorReport **err) try {
  // err is passed on as it came, without being cleared here, and the result of efga_ClipLine is
  // returned unchanged.
  return efga_ClipLine(x0, y0, x1, y1, window, err);
} TAVIRON_GUARD(err, -1)

} // extern "C"
