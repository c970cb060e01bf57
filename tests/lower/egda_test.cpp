/*
 * Checks matrices of many pixel types, the stacks built from them, and the operators that a table
 * of functions, one slot per pixel type, applies to whole stacks. A matrix is addressed through an
 * origin and a pitch in bytes, and may own its buffer, borrow it or be a window into another
 * matrix; most tests vary these and then look for changed values, changed pointers or a report.
 * The later tests plug in small operators of their own, which leave what they saw in the globals
 * g_slotCalled and g_seen for the test to read after the call. Refusals are compared as
 * "reporter#code" through Top, and SweepAllocations repeats a call while allocations fail.
 */
#include "egda.h"
#include "eimg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "egda_pixel.h"
#include "egda_points.h"
#include "emsc.h"
#include "estr.h"
#include "taviron_testing.h"

TEST(EgdaBaseData, PixelSizesAndCreateShapes) {
  // Bytes per element, indexed by pixel type number. The first five types take a whole byte each,
  // and the last, the string, takes a pointer.
  const int32_t sizes[] = {1, 1, 1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 16, sizeof(char *)};
  for (int32_t t = 0; t < EGDA_PIXEL_TYPE_COUNT; ++t) EXPECT_EQ(egda_PixelTypeSize(t), sizes[t]) << t;
  // Numbers outside the table have size 0, which is also how an unknown type can be told.
  EXPECT_EQ(egda_PixelTypeSize(14), 0);
  EXPECT_EQ(egda_PixelTypeSize(-1), 0);

  Eerr_ErrorReport *err = nullptr;
  Egda_BaseData *m = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
  ASSERT_NE(m, nullptr);
  // The pitch is counted in bytes between stored lines: 2 rows of 8 bytes for the matrix stored by
  // columns, and below 5 columns of 2 bytes for the raster stored by rows.
  EXPECT_EQ(m->pitch, 16); // column to column
  EXPECT_EQ(m->count, 6);
  EXPECT_EQ(m->origin, m->data);
  egda_BaseDataDelete(m, &err);
  Egda_BaseData *r = egda_BaseDataCreate(4, 5, EGDA_TYPE_U16, EGDA_RASTER, nullptr, &err);
  EXPECT_EQ(r->pitch, 10); // row to row
  egda_BaseDataDelete(r, &err);
  EXPECT_EQ(err, nullptr);

  // Besides negative extents and unknown type or object numbers, sizes beyond 32 bits are refused.
  // 65536 x 65536 makes 2^32 elements. An extent of 0 does not help: 1657798662 elements of 8
  // bytes give a line of 13262389296 bytes although the count is 0.
  const struct {
    int32_t rows, columns, type, object;
  } bad[] = {{-1, 2, 10, 2}, {2, -1, 10, 2}, {2, 2, 14, 2}, {2, 2, 10, 4}, {65536, 65536, 10, 2},
                   {1657798662, 0, 10, 2}, {0, 1657798662, 10, 3}, {INT32_MAX, INT32_MAX, EGDA_TYPE_C128, 3}};
  for (const auto &b : bad) {
    EXPECT_EQ(egda_BaseDataCreate(b.rows, b.columns, b.type, b.object, nullptr, &err), nullptr);
    ASSERT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
  }
}

TEST(EgdaBaseData, CoordinateMatrixLiesPointByPoint) {
  // Two rows and three columns stored by columns put x and y of a point side by side, so one pitch
  // of 16 bytes leads from a point to the next and column 1 begins at the value 3.
  double xy[] = {1, 2, 3, 4, 5, 6};
  Egda_BaseData *m = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, xy, nullptr);
  ASSERT_NE(m, nullptr);
  const double *col1 = reinterpret_cast<const double *>(m->origin + m->pitch);
  EXPECT_EQ(col1[0], 3); // x1
  EXPECT_EQ(col1[1], 4); // y1
  // The copy is made from a borrowing matrix but gets a buffer of its own, so it may outlive both
  // the record and the lent array.
  Egda_BaseData *copy = egda_BaseDataCopy(m, nullptr, nullptr);
  egda_BaseDataDelete(m, nullptr); // borrowed buffer is not freed
  EXPECT_EQ(std::memcmp(copy->data, xy, sizeof xy), 0);
  egda_BaseDataDelete(copy, nullptr);
}

// The point view reads column j as point j in either storage order, and a checked view refuses
// what its steps would carry past the matrix.
TEST(EgdaBaseData, PointViewInEitherStorageOrder) {
  namespace lower = taviron::lower;
  for (int32_t object : {EGDA_MATRIX, EGDA_TABLE, EGDA_RASTER, EGDA_SCALAR}) {
    SCOPED_TRACE(object);
    Egda_BaseData *m = egda_BaseDataCreate(3, 4, EGDA_TYPE_F64, object, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    // Each value tells its own place, 10 times the column plus the row: 21 is row 1 of column 2. A
    // mix-up of the storage orders would show at once.
    for (int32_t j = 0; j < 4; ++j)
      for (int32_t r = 0; r < 3; ++r) lower::At<double>(*m, r, j) = 10 * j + r;
    lower::PointView view;
    // The third argument is the least number of values a point must have, and an optional fourth
    // the most; the refusals further down use both.
    ASSERT_TRUE(lower::ViewPoints(m, view, 2));
    EXPECT_EQ(4, view.n);
    EXPECT_EQ(3, view.rows);
    EXPECT_EQ(20, view.X(2));
    EXPECT_EQ(21, view.Y(2));
    EXPECT_EQ(32, view.At(2, 3));
    // Set writes x and y of one point, that is rows 0 and 1 of its column. Reading back through
    // the matrix itself shows that the view works on the matrix's memory and not on a copy.
    view.Set(1, 5.0, 6.0);
    EXPECT_EQ(5, lower::At<double>(*m, 0, 1));
    EXPECT_EQ(6, lower::At<double>(*m, 1, 1));
    view.SetAt(2, 3, -1);
    EXPECT_EQ(-1, lower::At<double>(*m, 2, 3));
    EXPECT_EQ(31, lower::PointView(*m).Y(3)); // unchecked, as it stands
    // With its origin a row and a column into the buffer the matrix holds 2 values of 3 points
    // from there, not its whole size (which the view would read and write past the buffer).
    m->origin = lower::ElementAddress(*m, 1, 1);
    ASSERT_TRUE(lower::ViewPoints(m, view, 2));
    EXPECT_EQ(3, view.n);
    EXPECT_EQ(2, view.rows);
    // Point 0 of the shifted view is column 1 of the whole matrix and its row 0 is row 1, where
    // the value 6 was set. Likewise Y(2) is element (2, 3), set to -1.
    EXPECT_EQ(6, view.X(0));  // as set above
    EXPECT_EQ(-1, view.Y(2));
    EXPECT_FALSE(lower::ViewPoints(m, view, 3)); // three values per point asked for
    // The origin goes back first, so that the next two refusals come from the row limit and the
    // pitch alone.
    m->origin = m->data;
    EXPECT_FALSE(lower::ViewPoints(m, view, 2, 2)); // three rows where two at most are taken
    // Eight bytes is the width of a single f64, while a stored line here holds 24 or 32 bytes, so
    // neighbouring lines would overlap.
    m->pitch = 8;                                   // steps past the values
    EXPECT_FALSE(lower::ViewPoints(m, view));
    egda_BaseDataDelete(m, nullptr);
  }
  Egda_BaseData *bytes = egda_BaseDataCreate(2, 2, EGDA_TYPE_U8, EGDA_MATRIX, nullptr, nullptr);
  lower::PointView view;
  // The view deals in f64 values, so a matrix of bytes is refused, as is a null pointer.
  EXPECT_FALSE(lower::ViewPoints(bytes, view));
  EXPECT_FALSE(lower::ViewPoints(nullptr, view));
  egda_BaseDataDelete(bytes, nullptr);
  const double xy[] = {1, 2, 3, 4};
  // A view can also be laid over a plain array of x, y pairs, given the number of points.
  const lower::PointView pairs(xy, 2);
  EXPECT_EQ(3, pairs.X(1));
  EXPECT_EQ(4, pairs.Y(1));
}

TEST(EgdaBaseData, CopyKeepsTheBorderOriginAndDuplicatesStrings) {
  Egda_BaseData *r = egda_BaseDataCreate(5, 5, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  for (int i = 0; i < 25; ++i) reinterpret_cast<int32_t *>(r->data)[i] = i;
  // The origin moves one line and one element on, to element 1 * 5 + 1 = 6, which is the value
  // both copies must show at their own origin.
  r->origin = r->data + r->pitch + r->elementSize; // a one-cell border
  Egda_BaseData *copy = egda_BaseDataCopy(r, nullptr, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32_t *>(copy->origin), 6);
  // Copy into an existing matrix of another shape reshapes it.
  Egda_BaseData *small = egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_SCALAR, nullptr, nullptr);
  // The destination keeps its record, so the same pointer comes back, while type, shape and origin
  // offset are taken from the source.
  EXPECT_EQ(egda_BaseDataCopy(r, small, nullptr), small);
  EXPECT_EQ(small->rows, 5);
  EXPECT_EQ(*reinterpret_cast<int32_t *>(small->origin), 6);
  egda_BaseDataDelete(r, nullptr);
  egda_BaseDataDelete(copy, nullptr);
  egda_BaseDataDelete(small, nullptr);

  Egda_BaseData *s = egda_BaseDataCreate(1, 2, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  // Only the first string is set. The second place is null from the creation on and has to arrive
  // as null in the copy.
  reinterpret_cast<char **>(s->data)[0] = estr_Duplicate("left");
  Egda_BaseData *sc = egda_BaseDataCopy(s, nullptr, nullptr);
  char **strings = reinterpret_cast<char **>(sc->data);
  EXPECT_STREQ(strings[0], "left");
  // Source and copy must hold different pointers, because each matrix frees its strings when it is
  // deleted; shared ones would be freed twice.
  EXPECT_NE(strings[0], reinterpret_cast<char **>(s->data)[0]);
  EXPECT_EQ(strings[1], nullptr);
  egda_BaseDataDelete(s, nullptr);
  egda_BaseDataDelete(sc, nullptr);
}

TEST(EgdaBaseData, AllocationFailuresReportWithoutLeaks) {
  // The callback deletes whatever was made and reports success by the pointer it got. The delete
  // also runs with null after a failed creation.
  taviron::testing::SweepAllocationFailures(
      [](Eerr_ErrorReport **err) {
        Egda_BaseData *made = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
        egda_BaseDataDelete(made, nullptr);
        return made != nullptr;
      });
}

// A string matrix whose strings cannot all be duplicated is not copied: the copy fails with a
// report instead of handing back a matrix with strings missing, and a destination keeps what it
// held (an owned string matrix, an f64 matrix whose buffer the copy would reuse, a borrowed
// buffer).
TEST(EgdaBaseData, StringCopyThatRunsOutOfMemoryFailsWhole) {
  // One of the texts is null, so a null string in the copy can be right. Where text was expected,
  // a null would mean a duplication that failed unnoticed.
  const char *const texts[] = {"north", nullptr, "south", "east"};
  Egda_BaseData *source = egda_BaseDataCreate(2, 2, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  ASSERT_NE(source, nullptr);
  for (int k = 0; k < 4; ++k) reinterpret_cast<char **>(source->data)[k] = estr_Duplicate(texts[k]);
  // Accepts a matrix only if each place holds text of equal content at another address, or null
  // exactly where the source text is null.
  auto holdsTexts = [&](const Egda_BaseData *m) {
    if (!m || m->pixelType != EGDA_TYPE_STRING || m->rows != 2 || m->columns != 2) return false;
    for (int k = 0; k < 4; ++k) {
      const char *text = reinterpret_cast<char *const *>(m->data)[k];
      if (texts[k] ? !text || std::strcmp(text, texts[k]) != 0 || text == texts[k] : text != nullptr) return false;
    }
    return true;
  };
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
    Egda_BaseData *copy = egda_BaseDataCopy(source, nullptr, err);
    // The answer is noted before the delete, since the pointer must not be used as a result
    // afterwards.
    const bool made = copy != nullptr;
    if (made) {
      EXPECT_TRUE(holdsTexts(copy));
    }
    egda_BaseDataDelete(copy, nullptr);
    return made;
  });

  double lent[4] = {1, 2, 3, 4};
  // The three destinations differ in what a copy would have to give up: strings that need freeing,
  // a buffer of the right size that could be written in place, and memory that belongs to someone
  // else.
  struct Destination {
    const char *what;
    Egda_BaseData *(*make)(double *lent);
  } const destinations[] = {
      {"string", [](double *) {
         Egda_BaseData *m = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
         reinterpret_cast<char **>(m->data)[0] = estr_Duplicate("kept");
         return m;
       }},
      {"f64 of the same shape", [](double *) {
         Egda_BaseData *m = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
         for (int k = 0; k < 4; ++k) reinterpret_cast<double *>(m->data)[k] = k + 1;
         return m;
       }},
      {"borrowed", [](double *buffer) { return egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_TABLE, buffer, nullptr); }},
  };
  for (const Destination &d : destinations) {
    SCOPED_TRACE(d.what);
    bool copied = false;
    // Round n makes the n-th allocation fail. Once n is larger than the number of allocations the
    // copy makes, it succeeds and the loop ends; the limit of 50 keeps a copy that never succeeds
    // from looping on.
    for (int64_t n = 1; !copied && n < 50; ++n) {
      // The lent buffer is shared by the rounds, so its values are written again before each one.
      for (int k = 0; k < 4; ++k) lent[k] = k + 1;
      Egda_BaseData *destination = d.make(lent);
      ASSERT_NE(destination, nullptr);
      // This is a copy of the record alone. Comparing its data pointer later shows whether a
      // failed call swapped the destination's buffer, while the contents are compared separately.
      const Egda_BaseData before = *destination;
      taviron::testing::ErrorSlot err;
      Egda_BaseData *result;
      {
        // The inner block ends the forced failure right after the copy, so the checks and
        // deletions below run with ordinary allocation.
        taviron::testing::FailAllocation fail(n);
        result = egda_BaseDataCopy(source, destination, &err);
      }
      copied = result != nullptr;
      if (copied) {
        // On success the destination itself is returned, not a new matrix.
        EXPECT_EQ(result, destination);
        EXPECT_TRUE(holdsTexts(destination));
        EXPECT_FALSE(err) << taviron::testing::Chain(err);
        // The strings belong to the copy (a borrowed buffer's are the lender's to free).
        if (!destination->ownsData)
          for (int k = 0; k < 4; ++k) emsc_HeapFree(reinterpret_cast<char **>(destination->data)[k]);
      } else {
        EXPECT_TRUE(err) << "allocation " << n;
        EXPECT_EQ(destination->data, before.data);
        EXPECT_EQ(destination->pixelType, before.pixelType);
        EXPECT_EQ(destination->rows, before.rows);
        if (before.pixelType == EGDA_TYPE_STRING) {
          EXPECT_STREQ(reinterpret_cast<char **>(destination->data)[0], "kept");
        } else {
          // Equal pointers would not reveal a buffer that was partly overwritten with string
          // pointers before the failure, so the values are compared as well.
          for (int k = 0; k < 4; ++k) EXPECT_EQ(reinterpret_cast<double *>(destination->data)[k], k + 1) << k;
        }
      }
      egda_BaseDataDelete(destination, nullptr);
    }
    // Fails if the copy never came through within the limit, in which case the rounds above would
    // have tested failures alone.
    EXPECT_TRUE(copied);
  }
  egda_BaseDataDelete(source, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reshaping, views, element-wise operations, printing and inversion.

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "egda_pixel.h"

namespace {

namespace lw = taviron::lower;

using taviron::testing::ErrorSlot;

// Reporter and code of the newest report, and the reporter it chains (if any).
std::string Top(const ErrorSlot &e) { return e ? std::string(e->reporter) + "#" + std::to_string(e->code) : ""; }
std::string Chained(const ErrorSlot &e) { return e && e->next ? std::string(e->next->reporter) : ""; }

// Indexes count from the start of the buffer in storage order; origin and pitch play no part. For
// a matrix stored by columns, index 1 is therefore row 1 of column 0.
double *F64(const Egda_BaseData *m) { return reinterpret_cast<double *>(m->data); }

// Sets element (r, c) of a matrix of any numeric pixel type.
void SetElement(Egda_BaseData *m, int32_t r, int32_t c, double value) {
  // A 1 x 1 window onto the element lets SetScalar do the conversion to the pixel type, clamping
  // included. The window shares the matrix's memory, so the value stays when the window is
  // deleted.
  Egda_BaseData *one = egda_BaseDataDerived(m, r, c, 1, 1, nullptr);
  ASSERT_NE(one, nullptr);
  egda_BaseDataSetScalar(one, value, 0, 0, nullptr);
  egda_BaseDataDelete(one, nullptr);
}

// Element (r, c) of a matrix of a real pixel type, as a double.
double GetElement(const Egda_BaseData *m, int32_t r, int32_t c) {
  // Starts as NaN, which equals nothing. Should the pixel type be complex or a string, no value is
  // read and a comparison in a test fails instead of passing by chance.
  double v = NAN;
  lw::DispatchPixelType(m->pixelType, [&](auto t) {
    using T = lw::Pixel<decltype(t)::value>;
    if constexpr (std::is_arithmetic_v<T>) v = double(lw::At<T>(*m, r, c));
  });
  return v;
}

// Runs make through the kit's sweep of allocation failures; drop frees what a successful run
// made. Returns the result of a run without failures.
template <class Make, class Drop> auto SweepAllocations(Make make, Drop drop) {
  decltype(make(nullptr)) made{};
  // The result is assigned inside the callback so that drop, which takes no argument here, can
  // reach what the last successful run made.
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (made = make(err)) != nullptr; },
                                            [&] { drop(made); });
  ErrorSlot err;
  // The run that counts is made after the sweep, with no failures set. Its result is not dropped
  // but handed to the caller, who has to free it.
  made = make(&err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  return made;
}

} // namespace

TEST(EgdaBaseData, ReallocateKeepsOverlappingElements) {
  // 2 x 2 coordinate matrix grown to 2 x 3: the points stay, the new one is zero.
  Egda_BaseData *m = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) F64(m)[i] = i + 1;
  ErrorSlot err;
  // The record stays the same one even though its buffer changes, so pointers to the matrix remain
  // valid. Pointers into the old buffer do not.
  ASSERT_EQ(egda_BaseDataReallocate(m, 2, 3, &err), m);
  EXPECT_EQ(m->count, 6);
  EXPECT_EQ(m->pitch, 16);
  EXPECT_EQ(std::vector<double>(F64(m), F64(m) + 6), (std::vector<double>{1, 2, 3, 4, 0, 0}));
  // Shrunk to 1 x 2: the x of each point stays.
  ASSERT_EQ(egda_BaseDataReallocate(m, 1, 2, &err), m);
  EXPECT_EQ(std::vector<double>(F64(m), F64(m) + 2), (std::vector<double>{1, 3}));
  egda_BaseDataDelete(m, nullptr);

  // A raster keeps its rows; a borrowed buffer is left as it was and the matrix owns the new one.
  uint8_t lent[6] = {1, 2, 3, 4, 5, 6};
  Egda_BaseData *r = egda_BaseDataCreate(2, 3, EGDA_TYPE_U8, EGDA_RASTER, lent, nullptr);
  ASSERT_EQ(egda_BaseDataReallocate(r, 3, 2, &err), r);
  EXPECT_EQ(r->ownsData, 1);
  EXPECT_NE(r->data, lent);
  // Rows 1 2 3 and 4 5 6 lose their last column and gain a row: 1 2, 4 5, 0 0. Copying the bytes
  // straight through would have given 1 2, 3 4, 5 6.
  EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + 6), (std::vector<uint8_t>{1, 2, 4, 5, 0, 0}));
  // The 3 fell out of the matrix but is still in the lender's array, which was read and not
  // written.
  EXPECT_EQ(lent[2], 3);
  egda_BaseDataDelete(r, nullptr);

  // Strings that fall out are freed; the ones that stay move over (the sanitizer sees the rest).
  Egda_BaseData *s = egda_BaseDataCreate(3, 1, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  auto **strings = reinterpret_cast<char **>(s->data);
  strings[0] = estr_Duplicate("keep");
  strings[2] = estr_Duplicate("drop");
  ASSERT_EQ(egda_BaseDataReallocate(s, 1, 1, &err), s);
  EXPECT_STREQ(reinterpret_cast<char **>(s->data)[0], "keep");
  egda_BaseDataDelete(s, nullptr);

  EXPECT_EQ(egda_BaseDataReallocate(nullptr, 1, 1, &err), nullptr);
  // Code 1 stands for a null matrix and code 2 for a shape that cannot be made; after the latter
  // the matrix still has its one element.
  EXPECT_EQ(Top(err), "egda_BaseDataReallocate#1");
  Egda_BaseData *keep = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  EXPECT_EQ(egda_BaseDataReallocate(keep, -1, 1, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataReallocate#2");
  EXPECT_EQ(keep->count, 1);
  egda_BaseDataDelete(keep, nullptr);
}

TEST(EgdaBaseData, DerivedViewSharesTheParentsMemory) {
  Egda_BaseData *parent = egda_BaseDataCreate(4, 5, EGDA_TYPE_S16, EGDA_RASTER, nullptr, nullptr);
  for (int i = 0; i < 20; ++i) reinterpret_cast<int16_t *>(parent->data)[i] = int16_t(i);
  ErrorSlot err;
  // The window starts at row 1, column 2 of a raster 5 wide, so its first element is 1 * 5 + 2 = 7
  // and its last, two columns and one row on, is 2 * 5 + 4 = 14.
  Egda_BaseData *view = egda_BaseDataDerived(parent, 1, 2, 2, 3, &err);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ownsData, 0);
  EXPECT_EQ(view->origin, view->data);
  EXPECT_EQ(view->pitch, parent->pitch);
  EXPECT_EQ(lw::At<int16_t>(*view, 0, 0), 7);
  EXPECT_EQ(lw::At<int16_t>(*view, 1, 2), 14);
  // Row 1, column 0 of the view is row 2, column 2 of the parent, which is element 12.
  lw::At<int16_t>(*view, 1, 0) = -1; // written through to the parent
  EXPECT_EQ(reinterpret_cast<int16_t *>(parent->data)[12], -1);
  // A copy of the view is compact and holds the view's elements only.
  Egda_BaseData *copy = egda_BaseDataCopy(view, nullptr, nullptr);
  // The copy's lines are 3 elements of 2 bytes, against the 10 bytes that view and parent step by.
  EXPECT_EQ(copy->pitch, 6);
  EXPECT_EQ(reinterpret_cast<int16_t *>(copy->data)[5], 14);
  egda_BaseDataDelete(copy, nullptr);
  egda_BaseDataDelete(view, nullptr);

  // Counted from the origin: negative indexes reach into the border.
  parent->origin = lw::ElementAddress(*parent, 1, 1);
  view = egda_BaseDataDerived(parent, -1, -1, 1, 1, &err);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(lw::At<int16_t>(*view, 0, 0), 0);
  egda_BaseDataDelete(view, nullptr);

  // The origin now has one row and one column before it, and 3 rows and 4 columns from it on. An
  // index of -2 thus lies before the buffer, and 4 rows or 5 columns counted from the origin run
  // past its end; a negative extent is refused too.
  const struct {
    int32_t r, c, rows, columns;
  } outside[] = {{-2, 0, 1, 1}, {0, -2, 1, 1}, {0, 0, 4, 1}, {0, 0, 1, 5}, {0, 0, -1, 1}};
  for (const auto &o : outside) {
    EXPECT_EQ(egda_BaseDataDerived(parent, o.r, o.c, o.rows, o.columns, &err), nullptr);
    EXPECT_EQ(Top(err), "egda_BaseDataDerived#2") << o.r << "," << o.c << " " << o.rows << "x" << o.columns;
  }
  EXPECT_EQ(egda_BaseDataDerived(nullptr, 0, 0, 1, 1, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataDerived#1");
  egda_BaseDataDelete(parent, nullptr);
}

// A copy into a view writes the view's window of the parent in place, at the parent's pitch:
// the parent's elements around the window keep their values and the view stays a view. A source
// of another shape does not fit the window and is refused with the parent untouched.
TEST(EgdaBaseData, CopyIntoAViewWritesItsWindowOnly) {
  struct Case {
    const char *what;
    int32_t rows, columns, objectType;
    int32_t firstRow, firstColumn, viewRows, viewColumns;
  } const cases[] = {
      {"raster, inner window", 4, 5, EGDA_RASTER, 1, 1, 2, 3},
      {"raster, last column", 3, 4, EGDA_RASTER, 0, 3, 3, 1},
      {"matrix (by columns)", 5, 4, EGDA_MATRIX, 1, 1, 3, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t n = c.rows * c.columns;
    Egda_BaseData *parent = egda_BaseDataCreate(c.rows, c.columns, EGDA_TYPE_F64, c.objectType, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // The parent holds its own storage indexes, all zero or more, and the source below holds
    // negative numbers, so it is plain for each element which of the two it came from.
    for (int32_t k = 0; k < n; ++k) F64(parent)[k] = k;
    Egda_BaseData *view = egda_BaseDataDerived(parent, c.firstRow, c.firstColumn, c.viewRows, c.viewColumns, nullptr);
    ASSERT_NE(view, nullptr);
    Egda_BaseData *values = egda_BaseDataCreate(c.viewRows, c.viewColumns, EGDA_TYPE_F64, c.objectType, nullptr, nullptr);
    for (int32_t r = 0; r < c.viewRows; ++r)
      for (int32_t col = 0; col < c.viewColumns; ++col) lw::At<double>(*values, r, col) = -1 - (r * 10 + col);
    // Keeps the view's record from before the copy. Had the copy given the view a compact buffer
    // of its own, its pitch and data pointer would have changed and the parent would not have been
    // written.
    const Egda_BaseData layout = *view;
    ErrorSlot err;
    EXPECT_EQ(egda_BaseDataCopy(values, view, &err), view) << taviron::testing::Chain(err);
    EXPECT_EQ(view->pitch, layout.pitch);
    EXPECT_EQ(view->data, layout.data);
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t col = 0; col < c.columns; ++col) {
        const bool inside = r >= c.firstRow && r < c.firstRow + c.viewRows && col >= c.firstColumn &&
                            col < c.firstColumn + c.viewColumns;
        // Rebuilds the storage index by the rule of the object type. Row 2, column 3 is 2 * 5 + 3
        // = 13 in the 4 x 5 raster, but 3 * 5 + 2 = 17 in the 5 x 4 matrix.
        const int32_t k = c.objectType == EGDA_RASTER ? r * c.columns + col : col * c.rows + r;
        const double want = inside ? -1 - ((r - c.firstRow) * 10 + (col - c.firstColumn)) : k;
        EXPECT_EQ(lw::At<double>(*parent, r, col), want) << r << ", " << col;
      }

    // A source of another shape: refused, the parent as it was.
    for (int32_t k = 0; k < n; ++k) F64(parent)[k] = k;
    // This source has as many elements as the window but in a single row, so the refusal must come
    // from comparing the shape and not the element count.
    Egda_BaseData *other = egda_BaseDataCreate(1, c.viewRows * c.viewColumns, EGDA_TYPE_F64, c.objectType, nullptr, nullptr);
    EXPECT_EQ(egda_BaseDataCopy(other, view, &err), nullptr);
    EXPECT_EQ(Top(err), "egda_BaseDataCopy#2");
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(F64(parent)[k], k) << k;
    EXPECT_EQ(view->rows, c.viewRows);
    EXPECT_EQ(view->pitch, layout.pitch);
    egda_BaseDataDelete(other, nullptr);
    egda_BaseDataDelete(values, nullptr);
    egda_BaseDataDelete(view, nullptr);
    egda_BaseDataDelete(parent, nullptr);
  }
}

// A value stored as one repeated byte (0 above all) is set a line at a time: in a window of a
// parent, by rows or by columns, only the window's elements change.
TEST(EgdaBaseData, SetScalarOfOneRepeatedByteKeepsToItsWindow) {
  // Values with equal bytes include 0, 257 in u16 (01 01), 16843009 in s32 (01 four times) and -1
  // in s32 (all ff). Two rows are counterexamples that have to be set element by element: -0.0
  // differs from zero in one byte, and 2.5 in f32 has unequal bytes.
  const struct {
    int32_t type, objectType;
    double value;
  } cases[] = {
      {EGDA_TYPE_U8, EGDA_RASTER, 0},     {EGDA_TYPE_U8, EGDA_MATRIX, 7},      {EGDA_TYPE_S32, EGDA_RASTER, 0},
      {EGDA_TYPE_S32, EGDA_MATRIX, -1},   {EGDA_TYPE_U16, EGDA_RASTER, 257},   {EGDA_TYPE_F64, EGDA_MATRIX, 0},
      {EGDA_TYPE_F64, EGDA_RASTER, -0.0}, {EGDA_TYPE_F32, EGDA_RASTER, 2.5},   {EGDA_TYPE_S32, EGDA_RASTER, 16843009},
  };
  // A window of 3 x 4 at (1, 2) inside 5 x 7 leaves elements free on all four sides, so a line
  // written too long or started too early hits one that is checked.
  constexpr int32_t kRows = 5, kColumns = 7, kFirstRow = 1, kFirstColumn = 2, kViewRows = 3, kViewColumns = 4;
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << ", object " << k.objectType << ", value " << k.value);
    Egda_BaseData *parent = egda_BaseDataCreate(kRows, kColumns, k.type, k.objectType, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // The surroundings are filled with 99, which none of the tested values equals.
    ASSERT_EQ(egda_BaseDataSetScalar(parent, 99, 0, 0, nullptr), parent);
    Egda_BaseData *view = egda_BaseDataDerived(parent, kFirstRow, kFirstColumn, kViewRows, kViewColumns, nullptr);
    ASSERT_NE(view, nullptr);
    ErrorSlot err;
    ASSERT_EQ(egda_BaseDataSetScalar(view, k.value, 0, 0, &err), view) << taviron::testing::Chain(err);
    lw::DispatchPixelType(k.type, [&](auto t) {
      using T = lw::Pixel<decltype(t)::value>;
      if constexpr (std::is_arithmetic_v<T>) {
        for (int32_t r = 0; r < kRows; ++r)
          for (int32_t c = 0; c < kColumns; ++c) {
            const bool inside = r >= kFirstRow && r < kFirstRow + kViewRows && c >= kFirstColumn &&
                                c < kFirstColumn + kViewColumns;
            const T got = lw::At<T>(*parent, r, c), want = inside ? static_cast<T>(k.value) : T{99};
            // The bytes are compared because -0.0 == 0.0 holds: a -0.0 stored as plain zero would
            // pass an ordinary comparison.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << r << ", " << c << ": " << double(got);
          }
      }
    });
    egda_BaseDataDelete(view, nullptr);
    egda_BaseDataDelete(parent, nullptr);
  }
}

TEST(EgdaBaseData, SetScalarConvertsToEveryPixelType) {
  // value, then the expected stored value read back as (real, imaginary).
  const struct {
    int32_t type;
    double value;
    double real, imag;
  } cases[] = {
      {EGDA_TYPE_U1, 1.0, 1, 0},      {EGDA_TYPE_U2, 2.4, 2, 0},        {EGDA_TYPE_U4, 9.5, 10, 0},
      {EGDA_TYPE_U1, 5, 1, 0},        {EGDA_TYPE_U2, 4, 3, 0},          {EGDA_TYPE_U4, 99, 15, 0},
      {EGDA_TYPE_U8, 300, 255, 0},    {EGDA_TYPE_U8, -3, 0, 0},         {EGDA_TYPE_S8, -300, -128, 0},
      {EGDA_TYPE_S8, -2.5, -3, 0},    {EGDA_TYPE_U16, 65535.4, 65535, 0}, {EGDA_TYPE_S16, NAN, 0, 0},
      {EGDA_TYPE_U32, 4e9, 4e9, 0},   {EGDA_TYPE_S32, -3e9, -2147483648.0, 0},
      {EGDA_TYPE_F32, 0.5, 0.5, 0},   {EGDA_TYPE_F32, 1e300, INFINITY, 0},
      {EGDA_TYPE_F64, 2.6, 2.6, 0},   {EGDA_TYPE_C64, 1.5, 1.5, -2},    {EGDA_TYPE_C128, -4, -4, -2},
  };
  for (const auto &k : cases) {
    Egda_BaseData *m = egda_BaseDataCreate(2, 3, k.type, EGDA_RASTER, nullptr, nullptr);
    ErrorSlot err;
    // The imaginary part -2 is passed for all the types, but just the complex ones store it; for a
    // real type it has to vanish without a report.
    ASSERT_EQ(egda_BaseDataSetScalar(m, k.value, -2, 0, &err), m) << k.type;
    lw::DispatchPixelType(k.type, [&](auto t) {
      using T = lw::Pixel<decltype(t)::value>;
      if constexpr (!std::is_pointer_v<T>) {
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < 3; ++c) {
            // Widening to complex gives real types an imaginary part of 0, so one pair of checks
            // serves real and complex pixels.
            const std::complex<double> v(lw::At<T>(*m, r, c));
            EXPECT_EQ(v.real(), k.real) << "type " << k.type << " value " << k.value;
            EXPECT_EQ(v.imag(), k.imag) << "type " << k.type;
          }
      }
    });
    egda_BaseDataDelete(m, nullptr);
  }
  ErrorSlot err;
  Egda_BaseData *s = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  EXPECT_EQ(egda_BaseDataSetScalar(s, 1, 0, 0, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataSetScalar#2");
  // The same string matrix now gives code 1 because the last argument is checked ahead of the
  // pixel type.
  EXPECT_EQ(egda_BaseDataSetScalar(s, 1, 0, 7, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataSetScalar#1");
  egda_BaseDataDelete(s, nullptr);
}

TEST(EgdaBaseData, OperationWithAScalar) {
  // The position says on which side the scalar stands: 3 / 4 with the scalar second and again 3 /
  // 4 with the scalar 3 first over the element 4. Results are rounded and clamped as in SetScalar,
  // so 100 * 3 gives 255 in u8 and -20 + 10 gives 0.
  const struct {
    int32_t type, operation, position;
    double element, scalar, expected;
  } cases[] = {
      {EGDA_TYPE_F64, EGDA_OPERATION_DIVIDE, EGDA_SCALAR_SECOND, 3, 4, 0.75},
      {EGDA_TYPE_F64, EGDA_OPERATION_DIVIDE, EGDA_SCALAR_FIRST, 4, 3, 0.75},
      {EGDA_TYPE_F64, EGDA_OPERATION_SUBTRACT, EGDA_SCALAR_FIRST, 4, 3, -1},
      {EGDA_TYPE_S32, EGDA_OPERATION_SUBTRACT, EGDA_SCALAR_SECOND, 4, 3, 1},
      {EGDA_TYPE_S32, EGDA_OPERATION_DIVIDE, EGDA_SCALAR_SECOND, 7, 2, 4}, // 3.5 rounds away from zero
      {EGDA_TYPE_U8, EGDA_OPERATION_MULTIPLY, EGDA_SCALAR_SECOND, 100, 3, 255},
      {EGDA_TYPE_U8, EGDA_OPERATION_ADD, EGDA_SCALAR_FIRST, 10, -20, 0},
      {EGDA_TYPE_F32, EGDA_OPERATION_ADD, EGDA_SCALAR_SECOND, 1.5, 0.25, 1.75},
  };
  for (const auto &k : cases) {
    Egda_BaseData *m = egda_BaseDataCreate(3, 1, k.type, EGDA_TABLE, nullptr, nullptr);
    egda_BaseDataSetScalar(m, k.element, 0, 0, nullptr);
    ErrorSlot err;
    ASSERT_EQ(egda_BaseDataOperation(k.operation, m, k.scalar, k.position, &err), m);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(GetElement(m, r, 0), k.expected) << k.type << " op " << k.operation;
    egda_BaseDataDelete(m, nullptr);
  }

  // Complex elements: (1 + 2i) * 2 and (1 + 2i) / 2.
  Egda_BaseData *c = egda_BaseDataCreate(1, 1, EGDA_TYPE_C128, EGDA_MATRIX, nullptr, nullptr);
  egda_BaseDataSetScalar(c, 1, 2, 0, nullptr);
  egda_BaseDataOperation(EGDA_OPERATION_MULTIPLY, c, 2, EGDA_SCALAR_SECOND, nullptr);
  EXPECT_EQ(lw::At<std::complex<double>>(*c, 0, 0), std::complex<double>(2, 4));
  egda_BaseDataOperation(EGDA_OPERATION_DIVIDE, c, 4, EGDA_SCALAR_SECOND, nullptr);
  EXPECT_EQ(lw::At<std::complex<double>>(*c, 0, 0), std::complex<double>(0.5, 1));
  egda_BaseDataDelete(c, nullptr);

  // Division by zero is refused before any element changes, for either operand position.
  Egda_BaseData *m = egda_BaseDataCreate(1, 3, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  // The third element stays 0 from the creation. With the scalar first the elements are the
  // divisors, so 30 / 5 and 30 / 6 could be done but the third division could not.
  reinterpret_cast<int32_t *>(m->data)[0] = 5;
  reinterpret_cast<int32_t *>(m->data)[1] = 6;
  ErrorSlot err;
  EXPECT_EQ(egda_BaseDataOperation(EGDA_OPERATION_DIVIDE, m, 0, EGDA_SCALAR_SECOND, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataOperation#4");
  EXPECT_EQ(egda_BaseDataOperation(EGDA_OPERATION_DIVIDE, m, 30, EGDA_SCALAR_FIRST, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataOperation#4");
  // A division carried out element by element until the zero was met would have left 30 / 5 = 6
  // here.
  EXPECT_EQ(reinterpret_cast<int32_t *>(m->data)[0], 5);
  // An operation number or a scalar position outside the known ones gives the same code 2,
  // whatever the matrix holds.
  EXPECT_EQ(egda_BaseDataOperation(4, m, 1, EGDA_SCALAR_SECOND, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataOperation#2");
  EXPECT_EQ(egda_BaseDataOperation(EGDA_OPERATION_ADD, m, 1, 0, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataOperation#2");
  egda_BaseDataDelete(m, nullptr);
  Egda_BaseData *s = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  EXPECT_EQ(egda_BaseDataOperation(EGDA_OPERATION_ADD, s, 1, EGDA_SCALAR_SECOND, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataOperation#3");
  egda_BaseDataDelete(s, nullptr);
}

TEST(EgdaBaseData, PrintWritesRowsToStandardOutput) {
  taviron::testing::CapturedOutput out;
  double xy[] = {1, 2, 3.5, -4};
  // Printing goes row by row whatever the storage order: the array is stored by columns, so the
  // first line pairs 1 with 3.5 and not with 2.
  Egda_BaseData *m = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, xy, nullptr);
  egda_BaseDataPrint(m, nullptr);
  egda_BaseDataDelete(m, nullptr);
  EXPECT_EQ(out.Out(), "Egda_BaseData: 2 x 2 f64 matrix\n1 3.5\n2 -4\n");
  // Empties the captured text so that the next comparison covers just the three matrices that
  // follow.
  out.Clear();

  Egda_BaseData *s = egda_BaseDataCreate(1, 2, EGDA_TYPE_STRING, EGDA_RASTER, nullptr, nullptr);
  // The text contains a space to show why strings are printed in quotes; the null beside it is
  // printed without them.
  reinterpret_cast<char **>(s->data)[0] = estr_Duplicate("a b");
  Egda_BaseData *c = egda_BaseDataCreate(1, 1, EGDA_TYPE_C64, EGDA_SCALAR, nullptr, nullptr);
  egda_BaseDataSetScalar(c, 1, -0.5, 0, nullptr);
  Egda_BaseData *u = egda_BaseDataCreate(1, 3, EGDA_TYPE_S8, EGDA_RASTER, nullptr, nullptr);
  // An s8 element has a character type in C++, so the expected -7 also shows that it is printed as
  // a number.
  egda_BaseDataSetScalar(u, -7, 0, 0, nullptr);
  egda_BaseDataPrint(s, nullptr);
  egda_BaseDataPrint(c, nullptr);
  egda_BaseDataPrint(u, nullptr);
  EXPECT_EQ(out.Out(), "Egda_BaseData: 1 x 2 string raster\n\"a b\" (null)\n"
                       "Egda_BaseData: 1 x 1 c64 scalar\n(1,-0.5)\n"
                       "Egda_BaseData: 1 x 3 s8 raster\n-7 -7 -7\n");
  egda_BaseDataDelete(s, nullptr);
  egda_BaseDataDelete(c, nullptr);
  egda_BaseDataDelete(u, nullptr);

  ErrorSlot err;
  egda_BaseDataPrint(nullptr, &err);
  EXPECT_EQ(Top(err), "egda_BaseDataPrint#1");
}

// Matrices of four-byte elements labelled f64 are refused before an element is read or written:
// each value was taken across two elements and the last written (or read) past the buffer.
TEST(EgdaBaseData, MatricesLabelledWiderThanTheirElementsAreRefused) {
  const auto narrow = [] {
    Egda_BaseData *m = egda_BaseDataCreate(2, 2, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
    for (int i = 0; i < 4; ++i) reinterpret_cast<float *>(m->data)[i] = float(i + 1);
    // Just the label changes. The buffer still has 4 elements of 4 bytes, 16 in all, where four
    // f64 values would need 32, and the pitch still belongs to the narrow elements.
    m->pixelType = EGDA_TYPE_F64;
    return m;
  };
  Egda_BaseData *m = narrow(), *target = narrow();
  double identity[] = {1, 0, 0, 1};
  Egda_BaseData *good = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, identity, nullptr);
  taviron::testing::CapturedOutput out;
  // The calls are wrapped in std::function because they capture the matrices. The two inversions
  // differ in code: 2 when the source is mislabelled, 3 when a proper source meets a mislabelled
  // destination.
  const struct {
    const char *expected;
    std::function<void(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"egda_BaseDataSetScalar#2", [&](Eerr_ErrorReport **e) { EXPECT_EQ(egda_BaseDataSetScalar(m, 9, 0, 0, e), nullptr); }},
      {"egda_BaseDataOperation#3",
       [&](Eerr_ErrorReport **e) { EXPECT_EQ(egda_BaseDataOperation(EGDA_OPERATION_ADD, m, 1, EGDA_SCALAR_SECOND, e), nullptr); }},
      {"egda_MatrixInvert#2", [&](Eerr_ErrorReport **e) { EXPECT_EQ(egda_MatrixInvert(m, nullptr, e), nullptr); }},
      {"egda_MatrixInvert#3", [&](Eerr_ErrorReport **e) { EXPECT_EQ(egda_MatrixInvert(good, target, e), nullptr); }},
      {"egda_BaseDataPrint#1", [&](Eerr_ErrorReport **e) { egda_BaseDataPrint(m, e); }},
  };
  for (const auto &c : cases) {
    ErrorSlot err;
    c.call(&err);
    EXPECT_EQ(Top(err), c.expected);
  }
  // Both matrices must still hold 1 to 4, so neither a target nor a source was touched before the
  // refusal.
  for (Egda_BaseData *left : {m, target})
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reinterpret_cast<float *>(left->data)[i], float(i + 1));
  // Nothing at all was printed, not even the heading line, so the check in the print function
  // comes before its first output.
  EXPECT_EQ(out.Out(), "");
  egda_BaseDataDelete(good, nullptr);
  egda_BaseDataDelete(target, nullptr);
  egda_BaseDataDelete(m, nullptr);
}

TEST(EgdaMatrix, InverseTimesMatrixIsIdentity) {
  // Stored column by column.
  double a[] = {4, 2, 0, 7, 6, 1, 2, 5, 3};
  // Read by rows the matrix is 4 7 2, 2 6 5, 0 1 3, with determinant 14, so it is well away from
  // singular and the tolerance of 1e-12 is easily met.
  Egda_BaseData *m = egda_BaseDataCreate(3, 3, EGDA_TYPE_F64, EGDA_MATRIX, a, nullptr);
  ErrorSlot err;
  Egda_BaseData *inv = egda_MatrixInvert(m, nullptr, &err);
  ASSERT_NE(inv, nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += lw::At<double>(*inv, i, k) * lw::At<double>(*m, k, j);
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  // In place, the inverse of the inverse gives back the matrix.
  ASSERT_EQ(egda_MatrixInvert(inv, inv, &err), inv);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(F64(inv)[i], a[i], 1e-12);
  // An integer matrix is read as doubles.
  Egda_BaseData *s = egda_BaseDataCreate(2, 2, EGDA_TYPE_S32, EGDA_MATRIX, nullptr, nullptr);
  int32_t *sv = reinterpret_cast<int32_t *>(s->data);
  // Positions 0 and 3 are the diagonal of a 2 x 2 matrix in either storage order, and the other
  // two are zero from the creation. The inverse of diag(2, 4) is exact in f64, hence the
  // comparisons without a tolerance.
  sv[0] = 2, sv[3] = 4;
  Egda_BaseData *sinv = egda_MatrixInvert(s, nullptr, &err);
  ASSERT_NE(sinv, nullptr);
  EXPECT_EQ(sinv->pixelType, EGDA_TYPE_F64);
  EXPECT_EQ(lw::At<double>(*sinv, 0, 0), 0.5);
  EXPECT_EQ(lw::At<double>(*sinv, 1, 1), 0.25);
  EXPECT_EQ(lw::At<double>(*sinv, 0, 1), 0.0);
  egda_BaseDataDelete(sinv, nullptr);
  egda_BaseDataDelete(s, nullptr);
  egda_BaseDataDelete(inv, nullptr);
  egda_BaseDataDelete(m, nullptr);

  // Singular, not finite, not square, and a destination of the wrong shape are reported.
  double singular[] = {1, 2, 2, 4};
  // The last element is one step of double precision above 1, so the determinant is about 2e-16
  // and not zero. It must be reported as singular all the same, which a plain test for zero would
  // miss.
  double nearly[] = {1, 1, 1, std::nextafter(1.0, 2.0)};
  double notFinite[] = {1, NAN, 0, 1};
  const struct {
    double *values;
    int32_t rows, columns;
    int32_t code;
  } bad[] = {{singular, 2, 2, 5}, {nearly, 2, 2, 5}, {notFinite, 2, 2, 4}, {singular, 1, 4, 2}};
  for (const auto &b : bad) {
    Egda_BaseData *x = egda_BaseDataCreate(b.rows, b.columns, EGDA_TYPE_F64, EGDA_MATRIX, b.values, nullptr);
    EXPECT_EQ(egda_MatrixInvert(x, nullptr, &err), nullptr);
    EXPECT_EQ(Top(err), "egda_MatrixInvert#" + std::to_string(b.code));
    egda_BaseDataDelete(x, nullptr);
  }
  Egda_BaseData *x = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *small = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  // Filled with ones the source is singular as well, yet the report has code 3: the shape of the
  // destination is looked at before the inversion is tried.
  egda_BaseDataSetScalar(x, 1, 0, 0, nullptr);
  EXPECT_EQ(egda_MatrixInvert(x, small, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_MatrixInvert#3");
  egda_BaseDataDelete(x, nullptr);
  egda_BaseDataDelete(small, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Stacks, stack arrays, argument lists and windows.

TEST(EgdaStack, CreateCopyAndDelete) {
  ErrorSlot err;
  Egda_BaseDataStack *stack = egda_BaseDataStackCreate(3, 2, 4, EGDA_TYPE_U16, EGDA_RASTER, &err);
  ASSERT_NE(stack, nullptr);
  ASSERT_EQ(stack->count, 3);
  EXPECT_EQ(stack->ownsLayers, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stack->layers[i]->rows, 2);
    EXPECT_EQ(stack->layers[i]->pixelType, EGDA_TYPE_U16);
    // Layer i holds i + 10, so a layer copied to the wrong place can be told by its value.
    egda_BaseDataSetScalar(stack->layers[i], i + 10, 0, 0, nullptr);
  }
  Egda_BaseDataStack *copy = egda_BaseDataStackCopy(stack, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->layers[1], stack->layers[1]);
  EXPECT_EQ(lw::At<uint16_t>(*copy->layers[1], 1, 3), 11);
  // Into a destination: layer by layer, the layers keep their identity.
  egda_BaseDataSetScalar(stack->layers[1], 99, 0, 0, nullptr);
  // Remembers the address of a layer. Copying into an existing stack fills its layers and does not
  // replace them, so pointers that others keep to a layer go on being valid.
  Egda_BaseData *kept = copy->layers[1];
  ASSERT_EQ(egda_BaseDataStackCopy(stack, copy, &err), copy);
  EXPECT_EQ(copy->layers[1], kept);
  EXPECT_EQ(lw::At<uint16_t>(*kept, 0, 0), 99);
  // A destination of another layer count is refused.
  Egda_BaseDataStack *two = egda_BaseDataStackCreate(2, 1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
  EXPECT_EQ(egda_BaseDataStackCopy(stack, two, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackCopy#2");
  // A layer detached (set to null) before the delete is skipped.
  Egda_BaseData *detached = two->layers[0];
  // Setting the place to null moves the ownership to the test, which has to delete the matrix
  // itself two lines on.
  two->layers[0] = nullptr;
  egda_BaseDataStackDelete(two, &err);
  egda_BaseDataDelete(detached, nullptr);
  egda_BaseDataStackDelete(copy, &err);
  egda_BaseDataStackDelete(stack, &err);
  // Deleting a null stack is allowed and leaves no report, as the check after it confirms for all
  // four calls.
  egda_BaseDataStackDelete(nullptr, &err);
  EXPECT_EQ(err.get(), nullptr);

  EXPECT_EQ(egda_BaseDataStackCreate(-1, 1, 1, EGDA_TYPE_U8, EGDA_RASTER, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackCreate#1");
  // The bad pixel type is refused with the stack's own code 1, the same as for the negative layer
  // count.
  EXPECT_EQ(egda_BaseDataStackCreate(1, 1, 1, 14, EGDA_RASTER, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackCreate#1");
}

// A copy into a destination refused at a later layer (a borrowed buffer too small, a view of
// another shape, memory running out) writes none of the layers before it.
TEST(EgdaStack, CopyIntoADestinationRefusedAtALaterLayerWritesNone) {
  Egda_BaseDataStack *source = egda_BaseDataStackCreate(3, 2, 4, EGDA_TYPE_U16, EGDA_RASTER, nullptr);
  ASSERT_NE(source, nullptr);
  for (int i = 0; i < 3; ++i) egda_BaseDataSetScalar(source->layers[i], i + 10, 0, 0, nullptr);
  // The destination's first layers: one of another shape (a new buffer) and one of the same (copied in place).
  Egda_BaseData *other = egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  Egda_BaseData *same = egda_BaseDataCreate(2, 4, EGDA_TYPE_U16, EGDA_RASTER, nullptr, nullptr);
  // Room for 2 elements where a source layer has 8. The matrix borrows this array, so the copy may
  // not exchange it for a larger one and has to refuse.
  uint16_t small[2] = {};
  Egda_BaseData *borrowing = egda_BaseDataCreate(1, 2, EGDA_TYPE_U16, EGDA_RASTER, small, nullptr);
  Egda_BaseData *parent = egda_BaseDataCreate(4, 8, EGDA_TYPE_U16, EGDA_RASTER, nullptr, nullptr);
  // A 2 x 2 window cannot take a layer of 2 x 4, since a view keeps its shape.
  Egda_BaseData *view = egda_BaseDataDerived(parent, 1, 1, 2, 2, nullptr);
  Egda_BaseData *later = egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  ASSERT_TRUE(other && same && borrowing && parent && view && later);
  // A pointer stack lets the test choose each layer and keep the matrices as its own, so they can
  // be inspected after the call and combined anew.
  Egda_BaseDataStack *destination = egda_BaseDataStackPtrCreate(3, nullptr);
  ASSERT_NE(destination, nullptr);
  // Puts the first two layers back to known values 5 and 6. It must run before layers[2] is set,
  // because it makes new matrices for other and later and an older pointer to later would be
  // stale.
  auto reset = [&] {
    for (Egda_BaseData **m : {&other, &later}) { // made again as they were: 1 x 1 of u8
      // The loop goes over the addresses of the two variables so that the variables themselves
      // receive the new matrices. Making them anew undoes a change of shape by an earlier
      // successful copy.
      egda_BaseDataDelete(*m, nullptr);
      *m = egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
    }
    egda_BaseDataSetScalar(other, 5, 0, 0, nullptr);
    egda_BaseDataSetScalar(same, 6, 0, 0, nullptr);
    destination->layers[0] = other;
    destination->layers[1] = same;
  };
  // Looks at identity, shape and values: a first layer that had been given a new buffer would have
  // 8 elements, and a second layer written in place would hold 11 in the corner and not 6.
  auto unchanged = [&] {
    EXPECT_EQ(destination->layers[0], other);
    EXPECT_EQ(destination->layers[1], same);
    EXPECT_EQ(other->rows * other->columns, 1);
    EXPECT_EQ(lw::At<uint8_t>(*other, 0, 0), 5);
    EXPECT_EQ(lw::At<uint16_t>(*same, 1, 3), 6);
  };
  for (Egda_BaseData *last : {borrowing, view}) {
    reset();
    destination->layers[2] = last;
    ErrorSlot err;
    EXPECT_EQ(egda_BaseDataStackCopy(source, destination, &err), nullptr);
    EXPECT_EQ(Top(err), "egda_BaseDataStackCopy#4");
    unchanged();
    // The image function on the same two stacks must refuse too and keep to the same rule of all
    // layers or none. Its code is not compared.
    EXPECT_EQ(eimg_PixelRectStackCopy(source, destination, &err), nullptr);
    unchanged();
  }
  // Memory running out at any allocation (a buffer for the first layer, then for the last): all
  // layers copied, or none.
  bool copied = false;
  taviron::testing::SweepOptions options;
  // The destination is set up afresh for each run of the sweep, and here the last layer can be
  // reshaped, so a lack of memory is the one reason left for a refusal.
  options.prepare = [&] {
    reset();
    destination->layers[2] = later;
  };
  // Reads the flag that the callback below sets, and so checks either a complete copy or an
  // untouched destination.
  options.finish = [&] {
    if (copied) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(lw::At<uint16_t>(*destination->layers[i], 1, 3), i + 10);
    } else {
      unchanged();
    }
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return copied = egda_BaseDataStackCopy(source, destination, err) != nullptr; },
      options);
  // The stack is deleted first and leaves its matrices alone; they are deleted one by one after
  // it, the view ahead of its parent.
  egda_BaseDataStackDelete(destination, nullptr);
  for (Egda_BaseData *m : {other, same, borrowing, view, parent, later}) egda_BaseDataDelete(m, nullptr);
  egda_BaseDataStackDelete(source, nullptr);
}

TEST(EgdaStack, PointerStackBorrowsItsMatrices) {
  Egda_BaseData *a = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *b = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  ErrorSlot err;
  Egda_BaseDataStack *ptr = egda_BaseDataStackPtrCreate(2, &err);
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(ptr->ownsLayers, 0);
  // The places of a pointer stack start out null and are filled by the caller.
  EXPECT_EQ(ptr->layers[0], nullptr);
  ptr->layers[0] = a;
  ptr->layers[1] = b;
  // Copying a pointer stack gives a stack that owns copies.
  Egda_BaseDataStack *copy = egda_BaseDataStackCopy(ptr, nullptr, &err);
  // Ownership is not copied along: the copy made its matrices itself, so it has to free them,
  // while a and b remain with the test.
  EXPECT_EQ(copy->ownsLayers, 1);
  EXPECT_NE(copy->layers[0], a);
  egda_BaseDataStackDelete(copy, nullptr);
  // A pointer stack cannot make a copy for an empty slot (nobody would free it).
  ptr->layers[1] = nullptr;
  Egda_BaseDataStack *source = egda_BaseDataStackCreate(2, 1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr);
  EXPECT_EQ(egda_BaseDataStackCopy(source, ptr, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackCopy#3");
  egda_BaseDataStackDelete(source, nullptr);
  egda_BaseDataStackDelete(ptr, &err);
  // Still alive: the sanitizer would see a use after free or a double free otherwise.
  egda_BaseDataSetScalar(a, 1, 0, 0, nullptr);
  egda_BaseDataDelete(a, nullptr);
  egda_BaseDataDelete(b, nullptr);
  EXPECT_EQ(egda_BaseDataStackPtrCreate(-1, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackPtrCreate#1");
}

TEST(EgdaStack, ArraysArgumentListsAndWindows) {
  ErrorSlot err;
  // The numbers are stacks, layers per stack, rows and columns, in this order, as the checks below
  // pick them apart.
  Egda_BaseDataStackArray *array = egda_BaseDataStackArrayCreate(2, 3, 4, 5, EGDA_TYPE_F64, EGDA_RASTER, &err);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->count, 2);
  EXPECT_EQ(array->mask, nullptr);
  EXPECT_EQ(array->stacks[1]->count, 3);
  EXPECT_EQ(array->stacks[1]->layers[2]->columns, 5);
  // The mask belongs to whoever set it: deleted after the array without a double free.
  array->mask = egda_BaseDataCreate(4, 5, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  // The pointer is kept in a local because the array record is deleted before the mask is.
  Egda_BaseData *mask = array->mask;

  // The stacks are given as open-ended arguments, and the first null ends them. Leaving it out
  // would let the function read on through arguments that are not there.
  Egda_ArgumentList *list = egda_ArgumentListCreate(&err, array->stacks[0], array->stacks[1], nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->stacks[1], array->stacks[1]);
  EXPECT_EQ(list->mask, nullptr);
  egda_ArgumentListDelete(list, &err); // the stacks stay
  Egda_ArgumentList *empty = egda_ArgumentListCreate(&err, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0);
  egda_ArgumentListDelete(empty, &err);
  EXPECT_EQ(array->stacks[0]->layers[0]->rows, 4);
  // Both lists are gone by now, and the array alone frees the stacks; a list just refers to them.
  egda_BaseDataStackArrayDelete(array, &err);
  egda_BaseDataDelete(mask, nullptr);
  EXPECT_EQ(egda_BaseDataStackArrayCreate(-1, 1, 1, 1, EGDA_TYPE_U8, EGDA_RASTER, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackArrayCreate#1");
  // The array count is fine, but a stack inside asks for -1 layers. The failure arises one level
  // down, hence another code and the stack function's report in the chain.
  EXPECT_EQ(egda_BaseDataStackArrayCreate(1, -1, 1, 1, EGDA_TYPE_U8, EGDA_RASTER, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_BaseDataStackArrayCreate#3");
  EXPECT_EQ(Chained(err), "egda_BaseDataStackCreate");

  // The order is width, height, x, y, so columns come first, the reverse of rows and columns in
  // the matrix functions.
  Egda_Window *w = egda_WindowCreate(3, 5, -1, -2, &err);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->width, 3);
  EXPECT_EQ(w->height, 5);
  EXPECT_EQ(w->x, -1);
  EXPECT_EQ(w->y, -2);
  Egda_Window other{};
  // With a destination the window is copied into the caller's record and that address comes back;
  // with null a new record is made, which the caller deletes.
  EXPECT_EQ(egda_WindowCopy(w, &other, &err), &other);
  EXPECT_EQ(other.y, -2);
  Egda_Window *fresh = egda_WindowCopy(w, nullptr, &err);
  EXPECT_EQ(fresh->height, 5);
  egda_WindowDelete(fresh, &err);
  egda_WindowDelete(w, &err);
  EXPECT_EQ(egda_WindowCreate(-1, 1, 0, 0, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_WindowCreate#1");
  EXPECT_EQ(egda_WindowCopy(nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(Top(err), "egda_WindowCopy#1");
}

TEST(EgdaStack, CreateFunctionsSurviveAllocationFailures) {
  const auto deleteStack = [](Egda_BaseDataStack *made) { egda_BaseDataStackDelete(made, nullptr); };
  const auto deleteData = [](Egda_BaseData *made) { egda_BaseDataDelete(made, nullptr); };
  auto stack = SweepAllocations(
      [](Eerr_ErrorReport **err) { return egda_BaseDataStackCreate(3, 2, 2, EGDA_TYPE_F64, EGDA_RASTER, err); },
      deleteStack);
  // Takes the stack of the sweep before as its source. Several later sweeps also work on these
  // results, so all of them stay alive until the end of the test.
  auto copy = SweepAllocations([&](Eerr_ErrorReport **err) { return egda_BaseDataStackCopy(stack, nullptr, err); },
                               deleteStack);
  auto array = SweepAllocations(
      [](Eerr_ErrorReport **err) { return egda_BaseDataStackArrayCreate(2, 2, 1, 1, EGDA_TYPE_U8, EGDA_RASTER, err); },
      [](Egda_BaseDataStackArray *made) { egda_BaseDataStackArrayDelete(made, nullptr); });
  auto list = SweepAllocations([&](Eerr_ErrorReport **err) { return egda_ArgumentListCreate(err, stack, copy, nullptr); },
                               [](Egda_ArgumentList *made) { egda_ArgumentListDelete(made, nullptr); });
  auto ptr = SweepAllocations([](Eerr_ErrorReport **err) { return egda_BaseDataStackPtrCreate(2, err); }, deleteStack);
  auto window = SweepAllocations([](Eerr_ErrorReport **err) { return egda_WindowCreate(3, 3, -1, -1, err); },
                                 [](Egda_Window *made) { egda_WindowDelete(made, nullptr); });
  auto view = SweepAllocations(
      [&](Eerr_ErrorReport **err) { return egda_BaseDataDerived(stack->layers[0], 0, 0, 1, 1, err); }, deleteData);
  auto inverse = SweepAllocations(
      [&](Eerr_ErrorReport **err) {
        egda_BaseDataSetScalar(stack->layers[1], 0, 0, 0, nullptr);
        // After the fill with 0, ones on neither diagonal place would do: both are set to 2, which
        // makes the layer twice the identity. It is set up anew in each run, so the inversion
        // always has something it can invert.
        lw::At<double>(*stack->layers[1], 0, 0) = lw::At<double>(*stack->layers[1], 1, 1) = 2;
        return egda_MatrixInvert(stack->layers[1], nullptr, err);
      },
      deleteData);
  // A failed reallocation leaves the matrix as it was; a successful one is undone for the next run.
  Egda_BaseData *grown = SweepAllocations(
      [&](Eerr_ErrorReport **err) {
        Egda_BaseData *m = egda_BaseDataReallocate(copy->layers[0], 4, 4, err);
        if (!m) {
          // The matrix was 2 x 2 before the attempt to make it 4 x 4, and a failed attempt must
          // leave that shape in place.
          EXPECT_EQ(copy->layers[0]->rows, 2);
        }
        return m;
      },
      [&](Egda_BaseData *made) { EXPECT_NE(egda_BaseDataReallocate(made, 2, 2, nullptr), nullptr); });
  // The run after the sweep is not undone, so the layer ends at 4 x 4. It still belongs to the
  // stack copy and is freed with it, which is why grown has no delete of its own.
  EXPECT_EQ(grown->count, 16);
  egda_BaseDataDelete(inverse, nullptr);
  // The view looks into a layer of the first stack and is deleted while that stack still exists;
  // likewise the list goes before the two stacks it refers to.
  egda_BaseDataDelete(view, nullptr);
  egda_WindowDelete(window, nullptr);
  egda_BaseDataStackDelete(ptr, nullptr);
  egda_ArgumentListDelete(list, nullptr);
  egda_BaseDataStackArrayDelete(array, nullptr);
  egda_BaseDataStackDelete(copy, nullptr);
  egda_BaseDataStackDelete(stack, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Ordering functions.

TEST(EgdaOrder, AscendingAndStableForEveryPixelType) {
  const Egda_OrderFunction *order = emsc_AddressOf_egda_GpfOrder();
  ASSERT_EQ(order, emsc_AddressOf_egda_GpfOrder());
  // Values 1, 0, 1, 0, 0 (u1 holds no more) in every numeric type: positions 1, 3, 4, 0, 2 (equal
  // values keep their order).
  for (int32_t type = 0; type < EGDA_TYPE_STRING; ++type) {
    std::vector<uint8_t> values(5 * std::size_t(egda_PixelTypeSize(type)));
    // The matrix borrows the byte vector for a moment, so that SetElement can store the values in
    // the pixel type. After its deletion the bytes remain, laid out as the order function reads
    // them.
    Egda_BaseData *m = egda_BaseDataCreate(5, 1, type, EGDA_TABLE, values.data(), nullptr);
    const double v[] = {1, 0, 1, 0, 0};
    for (int i = 0; i < 5; ++i) SetElement(m, i, 0, v[i]);
    egda_BaseDataDelete(m, nullptr);
    int32_t index[5] = {-1, -1, -1, -1, -1};
    // The function leaves the values where they are and fills the array with their positions in
    // ascending order. The -1 entries would betray a place it did not write.
    order[type](index, 5, values.data());
    EXPECT_EQ(std::vector<int32_t>(index, index + 5), (std::vector<int32_t>{1, 3, 4, 0, 2})) << "type " << type;
  }
  // Negative integers, NaN last, complex by real then imaginary part, strings with null first.
  const int32_t s32[] = {5, -7, 0};
  // NaN compares false with everything, so it needs a rule of its own to be sorted at all: the two
  // at positions 1 and 3 come last, in their old order.
  const double f64[] = {2, NAN, -1, NAN, 0.5};
  // The real part decides first, which puts (0, 5) in front; the two with real part 1 are then
  // ordered by the imaginary parts -1 and 2.
  const std::complex<double> c128[] = {{1, 2}, {1, -1}, {0, 5}};
  // The null comes first and the rest follow by character code, where capital "B" lies before "a"
  // and "b". The positions are thus 1, 3, 2, 0.
  const char *strings[] = {"b", nullptr, "a", "B"};
  int32_t index[5];
  order[EGDA_TYPE_S32](index, 3, s32);
  EXPECT_EQ(std::vector<int32_t>(index, index + 3), (std::vector<int32_t>{1, 2, 0}));
  order[EGDA_TYPE_F64](index, 5, f64);
  EXPECT_EQ(std::vector<int32_t>(index, index + 5), (std::vector<int32_t>{2, 4, 0, 1, 3}));
  order[EGDA_TYPE_C128](index, 3, c128);
  EXPECT_EQ(std::vector<int32_t>(index, index + 3), (std::vector<int32_t>{2, 1, 0}));
  order[EGDA_TYPE_STRING](index, 4, strings);
  EXPECT_EQ(std::vector<int32_t>(index, index + 4), (std::vector<int32_t>{1, 3, 2, 0}));
  // Nothing to order: the index array is not touched.
  index[0] = 42;
  order[EGDA_TYPE_U8](index, 0, s32);
  EXPECT_EQ(index[0], 42);
}

// ---------------------------------------------------------------------------------------------
// The stack-function machinery, driven by small operators of the test's own.

namespace {

template <class F> Egda_StackFunctionSlot SlotOf(F *function) {
  // The table has one function type for all its slots, so the pointer is cast on the way in. It
  // may be called only after a cast back to the type the function really has.
  return {reinterpret_cast<Egda_SlotFunction>(function), {0, 0}};
}

// Operator A (string form): output layer i = argument 0 layer i + argument 1 layer i, where an
// argument stack of one layer serves every output layer; the second argument is a scalar.
template <int32_t Type> void AddKernel(Egda_BaseDataStack *out, Egda_ArgumentList *args, Eerr_ErrorReport **err) {
  using T = lw::Pixel<Type>;
  *err = nullptr;
  for (int32_t i = 0; i < out->count; ++i) {
    const Egda_BaseDataStack *a = args->stacks[0], *b = args->stacks[1];
    // One layer stands in for all the output layers; otherwise the layer numbers of argument and
    // output go together.
    const Egda_BaseData &x = *a->layers[a->count == 1 ? 0 : i];
    const T y = lw::At<T>(*b->layers[b->count == 1 ? 0 : i], 0, 0);
    Egda_BaseData &o = *out->layers[i];
    for (int32_t r = 0; r < o.rows; ++r)
      for (int32_t c = 0; c < o.columns; ++c) lw::At<T>(o, r, c) = T(lw::At<T>(x, r, c) + y);
  }
}

// String slot: output byte = length of the argument's string.
void LengthKernel(Egda_BaseDataStack *out, Egda_ArgumentList *args, Eerr_ErrorReport **err) {
  *err = nullptr;
  const Egda_BaseData &s = *args->stacks[0]->layers[0];
  Egda_BaseData &o = *out->layers[0];
  // Reads row 0 alone, and strlen needs a string in each place, so the tests that use this slot
  // fill all of them.
  for (int32_t c = 0; c < o.columns; ++c) lw::At<uint8_t>(o, 0, c) = uint8_t(std::strlen(lw::At<char *>(s, 0, c)));
}

// Leaves a report with a reporter name of its own, so a test can find it below the report of the
// function that called the slot.
void FailingKernel(Egda_BaseDataStack *, Egda_ArgumentList *, Eerr_ErrorReport **err) {
  *err = eerr_CreateErrorReport("FailingKernel", 9, EERR_FATAL, nullptr, "kernel failed");
}

template <int32_t... Types> std::array<Egda_StackFunctionSlot, 14> AddTable(std::integer_sequence<int32_t, Types...>) {
  // The 13 numeric types fill slots 0 to 12 in order, and the length function takes the last
  // place, 13, for strings. The slot number is the pixel type number.
  return {SlotOf(&AddKernel<Types>)..., SlotOf(&LengthKernel)};
}
// The operator objects below keep a bare pointer into this array, so it has to exist as long as
// they do and to be defined ahead of them.
const std::array<Egda_StackFunctionSlot, 14> kAddSlots = AddTable(std::make_integer_sequence<int32_t, 13>{});
const Egda_StackFunction kAdd[4] = {{kAddSlots.data()}, {kAddSlots.data()}, {kAddSlots.data()}, {kAddSlots.data()}};

// Operator B: records which slot ran.
int32_t g_slotCalled = -1;
template <int32_t N> void RecordKernel(Egda_BaseDataStack *, Egda_ArgumentList *, Eerr_ErrorReport **err) {
  *err = nullptr;
  // The slot number is part of the function's type, so each slot of the table leaves its own
  // number behind and the test can tell which one was chosen.
  g_slotCalled = N;
}
template <int32_t... N> std::array<Egda_StackFunctionSlot, 14> RecordTable(std::integer_sequence<int32_t, N...>) {
  return {SlotOf(&RecordKernel<N>)...};
}
const std::array<Egda_StackFunctionSlot, 14> kRecordSlots = RecordTable(std::make_integer_sequence<int32_t, 14>{});
const Egda_StackFunction kRecord{kRecordSlots.data()};

// Owns the stacks and lists a test builds.
struct Stacks {
  std::vector<Egda_BaseDataStack *> stacks;
  std::vector<Egda_ArgumentList *> lists;
  Egda_BaseDataStack *Make(int32_t count, int32_t rows, int32_t columns, int32_t type, int32_t object = EGDA_RASTER) {
    // The stack is noted for deletion at once, and the caller gets a pointer it must not delete
    // itself.
    stacks.push_back(egda_BaseDataStackCreate(count, rows, columns, type, object, nullptr));
    return stacks.back();
  }
  Egda_ArgumentList *List(Egda_BaseDataStack *a, Egda_BaseDataStack *b = nullptr) {
    // When b is null, the list of arguments ends right behind a, so the same call serves for one
    // stack and for two.
    lists.push_back(egda_ArgumentListCreate(nullptr, a, b, nullptr));
    return lists.back();
  }
  ~Stacks() {
    // The lists go first, while the stacks they refer to still exist.
    for (auto *l : lists) egda_ArgumentListDelete(l, nullptr);
    for (auto *s : stacks) egda_BaseDataStackDelete(s, nullptr);
  }
};

} // namespace

TEST(EgdaStackFunction, AppliesTheSlotOfEveryPixelType) {
  for (int32_t type = 0; type < EGDA_TYPE_STRING; ++type) {
    Stacks s;
    Egda_BaseDataStack *out = s.Make(2, 2, 3, type);
    Egda_BaseDataStack *a = s.Make(2, 2, 3, type);
    Egda_BaseDataStack *b = s.Make(1, 1, 1, type, EGDA_SCALAR);
    // The layers of a hold 1 and 0 and the single scalar layer of b holds 1, so the output layers
    // must be 2 and 1. Equal results would mean that the layer number was ignored.
    egda_BaseDataSetScalar(a->layers[0], 1, 0, 0, nullptr);
    egda_BaseDataSetScalar(a->layers[1], 0, 0, 0, nullptr);
    egda_BaseDataSetScalar(b->layers[0], 1, 0, 0, nullptr);
    ErrorSlot err;
    egda_BaseDataStackFunction(kAdd, out, s.List(a, b), &err);
    ASSERT_EQ(err.get(), nullptr) << "type " << type;
    lw::DispatchPixelType(type, [&](auto t) {
      using T = lw::Pixel<decltype(t)::value>;
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(lw::At<T>(*out->layers[0], r, c), T(2)) << "type " << type;
          EXPECT_EQ(lw::At<T>(*out->layers[1], r, c), T(1)) << "type " << type;
        }
    });
    // The recording operator confirms the slot: the output's pixel type.
    g_slotCalled = -1;
    egda_BaseDataStackFunction(&kRecord, out, s.List(a, b), &err);
    EXPECT_EQ(g_slotCalled, type);
  }
  // String arguments choose slot 13 whatever the output holds.
  Stacks s;
  Egda_BaseDataStack *strings = s.Make(1, 1, 2, EGDA_TYPE_STRING);
  auto **text = reinterpret_cast<char **>(strings->layers[0]->data);
  // The places of the string matrix are filled by hand with heap copies, which the matrix frees at
  // the end. The empty string tests the length 0.
  text[0] = estr_Duplicate("four");
  text[1] = estr_Duplicate("");
  Egda_BaseDataStack *lengths = s.Make(1, 1, 2, EGDA_TYPE_U8);
  ErrorSlot err;
  // The output is u8, but the string argument decides the slot, so the length function runs and
  // not the addition for u8.
  egda_BaseDataStackFunction(kAdd, lengths, s.List(strings), &err);
  ASSERT_EQ(err.get(), nullptr);
  EXPECT_EQ(lengths->layers[0]->data[0], 4);
  EXPECT_EQ(lengths->layers[0]->data[1], 0);
  egda_BaseDataStackFunction(&kRecord, lengths, s.List(strings), &err);
  EXPECT_EQ(g_slotCalled, EGDA_TYPE_STRING);
  // No argument list at all: the output's type.
  egda_BaseDataStackFunction(&kRecord, lengths, nullptr, &err);
  EXPECT_EQ(g_slotCalled, EGDA_TYPE_U8);
}

TEST(EgdaStackFunction, RefusesBadObjectsStacksAndSlots) {
  Stacks s;
  Egda_BaseDataStack *out = s.Make(3, 1, 1, EGDA_TYPE_F64);
  Egda_BaseDataStack *three = s.Make(3, 1, 1, EGDA_TYPE_F64);
  Egda_BaseDataStack *two = s.Make(2, 1, 1, EGDA_TYPE_F64);
  Egda_BaseDataStack *mixed = s.Make(2, 1, 1, EGDA_TYPE_F64);
  // Swaps an f64 layer for an s32 layer between two stacks. Both stacks belong to the helper and
  // delete whatever they hold at the end, so nothing is lost.
  std::swap(mixed->layers[1], s.Make(1, 1, 1, EGDA_TYPE_S32)->layers[0]);
  Egda_BaseDataStack *unknown = s.Make(1, 1, 1, EGDA_TYPE_F64);
  Egda_BaseDataStack *holed = egda_BaseDataStackPtrCreate(1, nullptr);
  // Registers the pointer stack, whose only layer is null, with the helper so that it is deleted
  // along with the others.
  s.stacks.push_back(holed);
  Egda_BaseDataStack *empty = s.Make(0, 1, 1, EGDA_TYPE_F64);

  // The table is copied, so that emptying the f64 slot does not alter the shared one. The copy
  // must stay in scope as long as the object built on it is used.
  std::array<Egda_StackFunctionSlot, 14> holes = kRecordSlots;
  holes[EGDA_TYPE_F64].function = nullptr;
  const Egda_StackFunction holey{holes.data()}, noTable{nullptr};
  std::array<Egda_StackFunctionSlot, 14> failing = kRecordSlots;
  failing[EGDA_TYPE_F64] = SlotOf(&FailingKernel);
  const Egda_StackFunction fails{failing.data()};

  // The codes rise with the order of the checks: the object, the output stack, its pixel types,
  // the arguments' layers, their number, the slot, and last the function's own failure. Two
  // argument layers fit neither of the allowed numbers, 1 and the 3 of the output.
  const struct {
    const char *what;
    const Egda_StackFunction *object;
    Egda_BaseDataStack *output;
    Egda_ArgumentList *arguments;
    int32_t code;
  } cases[] = {
      {"null object", nullptr, out, s.List(three), 1},
      {"object without slots", &noTable, out, s.List(three), 1},
      {"null output", &kRecord, nullptr, s.List(three), 2},
      {"empty output", &kRecord, empty, s.List(three), 2},
      {"output with a null layer", &kRecord, holed, s.List(three), 2},
      {"output of two pixel types", &kRecord, mixed, s.List(three), 3},
      {"output of an unknown pixel type", &kRecord, unknown, s.List(three), 3},
      {"argument with a null layer", &kRecord, out, s.List(three, holed), 4},
      {"argument without layers", &kRecord, out, s.List(empty), 4},
      {"two argument layers for three outputs", &kRecord, out, s.List(three, two), 5},
      {"no function in the slot", &holey, out, s.List(three), 6},
      {"the slot fails", &fails, out, s.List(three), 7},
  };
  // The type is spoilt just before the calls and put back after the loop, so the matrix is deleted
  // with the type it was made with.
  unknown->layers[0]->pixelType = 14;
  for (const auto &k : cases) {
    g_slotCalled = -1;
    ErrorSlot err;
    egda_BaseDataStackFunction(k.object, k.output, k.arguments, &err);
    EXPECT_EQ(Top(err), "egda_BaseDataStackFunction#" + std::to_string(k.code)) << k.what;
    // The recording function would have left its number here, so -1 shows that the refusal came
    // before any slot of that table was run.
    EXPECT_EQ(g_slotCalled, -1) << k.what;
  }
  unknown->layers[0]->pixelType = EGDA_TYPE_F64;
  ErrorSlot err;
  egda_BaseDataStackFunction(&fails, out, s.List(three), &err);
  EXPECT_EQ(Chained(err), "FailingKernel");
  // The failing function writes through its error pointer without looking, so with a null slot
  // from the caller it must still be handed a valid place for its report.
  egda_BaseDataStackFunction(&fails, out, s.List(three), nullptr); // the slot's report is dropped
  // The filler does nothing and succeeds.
  egda_NoOperation(out, nullptr, &err);
  EXPECT_EQ(err.get(), nullptr);
}

TEST(EgdaLookUpTable, ReplacesEachValueByItsTableEntry) {
  const Egda_StackFunction *lut = emsc_AddressOf_egda_SaoLUTtransformation();
  ASSERT_EQ(lut, emsc_AddressOf_egda_SaoLUTtransformation());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(lut[i].slots, lut[0].slots); // four equal reference words
  // Complex pixels have no table value to look up, so their slot holds the function that does
  // nothing and succeeds.
  EXPECT_EQ(lut[0].slots[EGDA_TYPE_C64].function, reinterpret_cast<Egda_SlotFunction>(&egda_NoOperation));

  // Table 0 -> 0, 1 -> 10, 2 -> 20, 3 -> 30 (s32), applied to every real pixel type; values past
  // the table use its last entry. u1, u2 and u4 hold no more than 1, 3 and 15.
  for (int32_t type = 0; type <= EGDA_TYPE_F64; ++type) {
    // The largest value the narrow types can hold; 1e9 stands for no limit that matters with these
    // numbers.
    const double top = type == EGDA_TYPE_U1 ? 1 : type == EGDA_TYPE_U2 ? 3 : type == EGDA_TYPE_U4 ? 15 : 1e9;
    Stacks s;
    Egda_BaseDataStack *table = s.Make(1, 4, 1, EGDA_TYPE_S32, EGDA_TABLE);
    for (int k = 0; k < 4; ++k) lw::At<int32_t>(*table->layers[0], k, 0) = 10 * k;
    Egda_BaseDataStack *image = s.Make(1, 1, 5, type);
    const double v[] = {0, 1, 2, 3, 7};
    for (int c = 0; c < 5; ++c) SetElement(image->layers[0], 0, c, v[c]);
    // The input is a separate copy here, with the output written over the image it was copied
    // from; the next test uses one stack for both.
    Egda_BaseDataStack *copy = egda_BaseDataStackCopy(image, nullptr, nullptr);
    s.stacks.push_back(copy);
    ErrorSlot err;
    egda_BaseDataStackFunction(lut, image, s.List(table, copy), &err);
    ASSERT_EQ(err.get(), nullptr) << "type " << type;
    for (int c = 0; c < 5; ++c) {
      // Three limits act in turn: the value is cut to its type when stored, then to the last index
      // 3, and the entry is cut to the type again. For 7 this gives 3, 30 and then 3 in u2, 15 in
      // u4 and 30 in u8.
      const double want = std::min(10 * std::min({v[c], top, 3.0}), top);
      EXPECT_EQ(GetElement(image->layers[0], 0, c), want) << "type " << type << " value " << v[c];
    }
  }
}

TEST(EgdaLookUpTable, MaskClampingInPlaceAndErrors) {
  const Egda_StackFunction *lut = emsc_AddressOf_egda_SaoLUTtransformation();
  Stacks s;
  Egda_BaseDataStack *table = s.Make(1, 3, 1, EGDA_TYPE_F64, EGDA_TABLE);
  // The entries need conversion on the way into s16: -1.5 is rounded away from zero to -2 and 7.25
  // to 7. The pixel -4 lies before the table and takes its first entry.
  const double entries[] = {-1.5, 300, 7.25};
  for (int k = 0; k < 3; ++k) lw::At<double>(*table->layers[0], k, 0) = entries[k];
  // s16 image: -4 -> entry 0, 1 -> entry 1, 2 -> entry 2; entries are rounded into s16.
  Egda_BaseDataStack *image = s.Make(1, 2, 2, EGDA_TYPE_S16);
  const int16_t v[] = {-4, 1, 2, 1};
  std::memcpy(image->layers[0]->data, v, sizeof v);
  // The table is the first argument and the input image the second.
  Egda_ArgumentList *args = s.List(table, image); // in place: the input is the output
  Egda_BaseData *mask = egda_BaseDataCreate(2, 2, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  // Four mask bytes, with the last one zero. That cell has value 1 and would become 300, but must
  // keep its 1.
  std::memcpy(mask->data, "\1\1\1\0", 4);
  args->mask = mask;
  ErrorSlot err;
  egda_BaseDataStackFunction(lut, image, args, &err);
  ASSERT_EQ(err.get(), nullptr);
  const auto *out = reinterpret_cast<const int16_t *>(image->layers[0]->data);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{-2, 300, 7, 1})); // masked cell kept
  // The list is taken off the mask before the mask is deleted, so that it does not go on pointing
  // at freed memory.
  args->mask = nullptr;
  egda_BaseDataDelete(mask, nullptr);

  // Complex output passes through unchanged; wrong input type, complex table, missing stacks.
  Egda_BaseDataStack *complexImage = s.Make(1, 1, 1, EGDA_TYPE_C64);
  egda_BaseDataSetScalar(complexImage->layers[0], 5, 1, 0, nullptr);
  egda_BaseDataStackFunction(lut, complexImage, s.List(table, complexImage), &err);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_EQ(lw::At<std::complex<float>>(*complexImage->layers[0], 0, 0), std::complex<float>(5, 1));

  Egda_BaseDataStack *u8 = s.Make(1, 2, 2, EGDA_TYPE_U8);
  Egda_BaseDataStack *tiny = s.Make(1, 1, 1, EGDA_TYPE_U8);
  // A table of four-byte elements labelled f64 (each entry was read across two of them).
  Egda_BaseDataStack *narrowTable = s.Make(1, 3, 1, EGDA_TYPE_F32, EGDA_TABLE);
  narrowTable->layers[0]->pixelType = EGDA_TYPE_F64;
  // The code is the one the operator itself reports: 1 for an absent input, 3 for an input type
  // unlike the output, 4 for a table of unusable type and 5 for an input of another size. The
  // calling function adds its own code 7 on top in each row.
  const struct {
    Egda_ArgumentList *args;
    int32_t code;
  } bad[] = {{s.List(table), 1},
             {s.List(table, image), 3},
             {s.List(complexImage, u8), 4},
             {s.List(table, tiny), 5},
             {s.List(narrowTable, u8), 4}};
  for (const auto &b : bad) {
    egda_BaseDataStackFunction(lut, u8, b.args, &err);
    EXPECT_EQ(Top(err), "egda_BaseDataStackFunction#7");
    EXPECT_EQ(Chained(err), "egda_SaoLUTtransformation");
    // Checks that there is a chained report before its code is read; the two conditions are tested
    // in this order because the second goes through the first.
    ASSERT_TRUE(err && err.get()->next);
    EXPECT_EQ(err.get()->next->code, b.code);
  }
  // Output layers of four-byte elements labelled f64 are refused before the operator writes
  // eight bytes into each.
  Egda_BaseDataStack *narrowOut = s.Make(1, 2, 2, EGDA_TYPE_F32);
  narrowOut->layers[0]->pixelType = EGDA_TYPE_F64;
  // The report comes from the calling function with code 3 and not 7, so the operator was never
  // started on this output.
  egda_BaseDataStackFunction(lut, narrowOut, s.List(table, narrowOut), &err);
  EXPECT_EQ(Top(err), "egda_BaseDataStackFunction#3");
}

// ---------------------------------------------------------------------------------------------
// The neighbourhood machinery, driven by a window-sum operator of the test's own.

namespace {

struct SlotView {
  // Kept for comparing addresses. A bordered input or mask exists just during the call, so these
  // pointers may no longer be followed afterwards; sizes are noted separately for that reason.
  const Egda_BaseData *input = nullptr, *mask = nullptr;
  const Egda_ArgumentList *options = nullptr;
  Egda_Window window{};
  int32_t inputRows = 0, inputColumns = 0, inputLayers = 0;
  int32_t maskRows = 0, maskColumns = 0; // the mask itself is freed when the call returns
};
SlotView g_seen;

// Output (r, c) = sum over the window cells where option 0's neighbourhood matrix is non-zero of
// input (r + y + i, c + x + j), each weighted by the mask byte there when a mask is given.
template <int32_t Type>
void WindowSum(Egda_BaseDataStack *out, Egda_ArgumentList *args, Egda_Window *w, Egda_ArgumentList *options,
               Eerr_ErrorReport **err) {
  using T = lw::Pixel<Type>;
  *err = nullptr;
  const Egda_BaseDataStack &in = *args->stacks[0];
  const Egda_BaseData &shape = *options->stacks[0]->layers[0];
  // Notes the window, the options and the first input layer as they arrive in the operator, before
  // any sum is made, so a test can tell whether the layers were bordered on the way.
  g_seen = {in.layers[0], args->mask, options, *w, in.layers[0]->rows, in.layers[0]->columns, in.count,
            args->mask ? args->mask->rows : 0, args->mask ? args->mask->columns : 0};
  // Runs over the input layers, which may be fewer than the output layers; any further output
  // layers are not written.
  for (int32_t k = 0; k < in.count; ++k) {
    Egda_BaseData &o = *out->layers[k];
    for (int32_t r = 0; r < o.rows; ++r)
      for (int32_t c = 0; c < o.columns; ++c) {
        T sum = 0;
        for (int32_t i = 0; i < w->height; ++i)
          for (int32_t j = 0; j < w->width; ++j) {
            if (!lw::At<uint8_t>(shape, i, j)) continue;
            // The indexes may be negative or pass the output's extent: with a window of 3 x 3 at
            // -1, -1 output row 0 begins at input row -1. The operator makes no check, so the
            // border has to be in memory around the origin.
            const int32_t rr = r + w->y + i, cc = c + w->x + j;
            const T weight = args->mask ? T(lw::At<uint8_t>(*args->mask, rr, cc)) : T(1);
            sum = T(sum + weight * lw::At<T>(*in.layers[k], rr, cc));
          }
        lw::At<T>(o, r, c) = sum;
      }
  }
}

template <int32_t... Types> std::array<Egda_StackFunctionSlot, 13> SumTable(std::integer_sequence<int32_t, Types...>) {
  return {SlotOf(&WindowSum<Types>)...};
}
// Thirteen slots for the numeric types. There is none for strings, so the calling function has to
// refuse a string output before it looks into the table.
const std::array<Egda_StackFunctionSlot, 13> kSumSlots = SumTable(std::make_integer_sequence<int32_t, 13>{});
const Egda_StackFunction kSum{kSumSlots.data()};

// Neighbourhood option list: a height x width u8 matrix of ones.
struct Options {
  Egda_BaseDataStack *shape;
  Egda_ArgumentList *list;
  Options(int32_t height, int32_t width) {
    // The extents are height and then width, the reverse of their order in the window record, and
    // the matrix must cover the whole window because the operator reads one cell for each window
    // cell.
    shape = egda_BaseDataStackCreate(1, height, width, EGDA_TYPE_U8, EGDA_MATRIX, nullptr);
    egda_BaseDataSetScalar(shape->layers[0], 1, 0, 0, nullptr);
    list = egda_ArgumentListCreate(nullptr, shape, EGDA_OPTION_NOT_GIVEN, nullptr);
  }
  ~Options() {
    // Deletes the list ahead of the stack it refers to.
    egda_ArgumentListDelete(list, nullptr);
    egda_BaseDataStackDelete(shape, nullptr);
  }
};

} // namespace

TEST(EgdaNeighbourhood, BordersRepeatTheEdgeWhereverTheWindowSits) {
  // A 3 x 4 input 1..12; the expected sums clamp every index into the input.
  const struct {
    Egda_Window window;
  } windows[] = {{{3, 3, -1, -1}}, {{2, 2, 0, 0}}, {{3, 1, -2, 0}}, {{1, 3, 0, -2}}, {{1, 1, 0, 0}}, {{5, 3, -1, -2}}};
  for (int32_t type : {EGDA_TYPE_U8, EGDA_TYPE_S32, EGDA_TYPE_F64}) {
    for (const auto &wc : windows) {
      const Egda_Window &w = wc.window;
      Stacks s;
      Egda_BaseDataStack *out = s.Make(1, 3, 4, type);
      Egda_BaseDataStack *in = s.Make(1, 3, 4, type);
      // The element at row r and column c holds 4 * r + c + 1, a formula the expected sum below
      // can evaluate without reading the input.
      for (int v = 0; v < 12; ++v) SetElement(in->layers[0], v / 4, v % 4, v + 1);
      Options options(w.height, w.width);
      ErrorSlot err;
      egda_BaseDataStackNeighbourhoodFunction(&kSum, out, s.List(in), &w, options.list, &err);
      ASSERT_EQ(err.get(), nullptr);
      // The border adds one row or column less than the window has: for a window of 3 x 3 the
      // input of 3 x 4 arrives as 5 x 6, and for 1 x 1 it is unchanged.
      EXPECT_EQ(g_seen.inputRows, 3 + w.height - 1);
      EXPECT_EQ(g_seen.inputColumns, 4 + w.width - 1);
      EXPECT_EQ(g_seen.options, options.list);
      EXPECT_EQ(g_seen.window.x, w.x);
      EXPECT_EQ(g_seen.input == in->layers[0], w.width == 1 && w.height == 1); // copied only when a border is needed
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
          // Clamping the indexes repeats the edge. For the 3 x 3 window at output (0, 0) the rows
          // and columns are 0, 0, 1, which gives 4 + 4 + 16 = 24. The largest window has 15 cells
          // of at most 12, so the sums stay below 256 and fit u8.
          double want = 0;
          for (int i = 0; i < w.height; ++i)
            for (int j = 0; j < w.width; ++j)
              want += std::clamp(r + w.y + i, 0, 2) * 4 + std::clamp(c + w.x + j, 0, 3) + 1;
          EXPECT_EQ(GetElement(out->layers[0], r, c), want)
              << "type " << type << " window " << w.width << "x" << w.height << " at " << w.x << "," << w.y << " (" << r << "," << c << ")";
        }
    }
  }
}

TEST(EgdaNeighbourhood, BorderedInputsMasksAndExtraOutputLayers) {
  const Egda_Window w{3, 3, -1, -1};
  Options options(3, 3);
  Stacks s;
  // An input that already carries its border (filled with 100) is handed on as it stands.
  Egda_BaseDataStack *bordered = s.Make(1, 4, 5, EGDA_TYPE_S32);
  // The 4 x 5 layer is meant as a 2 x 3 image with one cell of border on each side; its size is
  // judged against the 2 x 3 output.
  Egda_BaseData &b = *bordered->layers[0];
  egda_BaseDataSetScalar(&b, 100, 0, 0, nullptr);
  // One line of 20 bytes and one element of 4 bytes on, so the origin says how much border lies in
  // front of the image.
  b.origin = b.data + b.pitch + b.elementSize;
  // Image row 0 is set to 1, while row 1 and the whole border stay 100. A border made by repeating
  // the edge would have put 1 above row 0 and given another sum.
  for (int c = 0; c < 3; ++c) lw::At<int32_t>(b, 0, c) = 1;
  Egda_BaseDataStack *out = s.Make(3, 2, 3, EGDA_TYPE_S32);
  ErrorSlot err;
  egda_BaseDataStackNeighbourhoodFunction(&kSum, out, s.List(bordered), &w, options.list, &err);
  ASSERT_EQ(err.get(), nullptr);
  EXPECT_EQ(g_seen.input, &b);
  EXPECT_EQ(g_seen.inputLayers, 1);
  // The window rows are the border with 3 * 100, image row 0 with 3 * 1 and image row 1 with 3 *
  // 100, together 603.
  EXPECT_EQ(lw::At<int32_t>(*out->layers[0], 0, 1), 6 * 100 + 3 * 1);
  EXPECT_EQ(lw::At<int32_t>(*out->layers[0], 1, 1), 3 * 100 + 3 * 1 + 3 * 100);

  // A mask of ones gives the result without a mask; a zero is repeated into the border.
  Egda_BaseDataStack *in = s.Make(1, 2, 3, EGDA_TYPE_S32);
  egda_BaseDataSetScalar(in->layers[0], 1, 0, 0, nullptr);
  Egda_ArgumentList *args = s.List(in);
  Egda_BaseData *mask = egda_BaseDataCreate(2, 3, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  egda_BaseDataSetScalar(mask, 1, 0, 0, nullptr);
  args->mask = mask;
  egda_BaseDataStackNeighbourhoodFunction(&kSum, out, args, &w, options.list, &err);
  ASSERT_EQ(err.get(), nullptr);
  // The mask has no border of its own, so the operator received an enlarged copy: 2 x 3 plus two
  // rows and two columns makes the 4 x 5 below.
  EXPECT_NE(g_seen.mask, mask);
  EXPECT_EQ(g_seen.maskRows, 4);
  EXPECT_EQ(g_seen.maskColumns, 5);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lw::At<int32_t>(*out->layers[0], r, c), 9);
  mask->data[0] = 0; // corner (0, 0): its own four window cells at (-1..0, -1..0) all read it
  egda_BaseDataStackNeighbourhoodFunction(&kSum, out, args, &w, options.list, &err);
  // Four of the nine cells are masked out, which leaves 5. The opposite corner (1, 2) looks at
  // columns 1 to 3 and does not meet the zero, so it keeps its 9.
  EXPECT_EQ(lw::At<int32_t>(*out->layers[0], 0, 0), 5);
  EXPECT_EQ(lw::At<int32_t>(*out->layers[0], 1, 2), 9);
  args->mask = nullptr;
  egda_BaseDataDelete(mask, nullptr);
}

TEST(EgdaNeighbourhood, RefusesBadArgumentsAndChainsSlotFailures) {
  Options options(3, 3);
  Stacks s;
  Egda_BaseDataStack *out = s.Make(2, 2, 3, EGDA_TYPE_F64);
  Egda_BaseDataStack *in = s.Make(1, 2, 3, EGDA_TYPE_F64);
  Egda_BaseDataStack *threeIn = s.Make(3, 2, 3, EGDA_TYPE_F64);
  Egda_BaseDataStack *u8In = s.Make(1, 2, 3, EGDA_TYPE_U8);
  Egda_BaseDataStack *wrongSize = s.Make(1, 3, 3, EGDA_TYPE_F64);
  Egda_BaseDataStack *matrixIn = s.Make(1, 2, 3, EGDA_TYPE_F64, EGDA_MATRIX);
  Egda_BaseDataStack *stringOut = s.Make(1, 2, 3, EGDA_TYPE_STRING);
  Egda_BaseDataStack *borderedOut = s.Make(1, 2, 3, EGDA_TYPE_F64);
  // Moving the origin by one f64 makes the output look as if it had a border, which is accepted
  // for inputs but not for outputs.
  borderedOut->layers[0]->origin += 8;
  Egda_BaseDataStack *unequalOut = s.Make(2, 2, 3, EGDA_TYPE_F64);
  // Exchanges one layer for a 3 x 3 one, so the two output layers differ in size but not in pixel
  // type.
  std::swap(unequalOut->layers[1], s.Make(1, 3, 3, EGDA_TYPE_F64)->layers[0]);
  // Layers of four-byte elements labelled f64.
  Egda_BaseDataStack *narrowOut = s.Make(2, 2, 3, EGDA_TYPE_F32), *narrowIn = s.Make(1, 2, 3, EGDA_TYPE_F32);
  for (Egda_BaseDataStack *narrow : {narrowOut, narrowIn})
    for (int32_t i = 0; i < narrow->count; ++i) narrow->layers[i]->pixelType = EGDA_TYPE_F64;
  Egda_ArgumentList *wideMask = s.List(in);
  Egda_BaseData *mask16 = egda_BaseDataCreate(2, 3, EGDA_TYPE_U16, EGDA_RASTER, nullptr, nullptr);
  wideMask->mask = mask16;

  std::array<Egda_StackFunctionSlot, 13> holes = kSumSlots, failing = kSumSlots;
  holes[EGDA_TYPE_F64].function = nullptr;
  // The plus sign turns the lambda into a plain function pointer, which the cast and the slot
  // need. The function fails at once with a report the test can recognise in the chain.
  failing[EGDA_TYPE_F64] = SlotOf(reinterpret_cast<Egda_NeighbourhoodSlotFunction>(
      +[](Egda_BaseDataStack *, Egda_ArgumentList *, Egda_Window *, Egda_ArgumentList *, Eerr_ErrorReport **err) {
        *err = eerr_CreateErrorReport("egda_NfNoOperation", 1, EERR_FATAL, nullptr, "no operation on this data");
      }));
  const Egda_StackFunction holey{holes.data()}, fails{failing.data()};
  const Egda_Window w3{3, 3, -1, -1};
  // The window must contain the cell it is computed for, so x lies between -(width - 1) and 0, and
  // y likewise with the height: for 3 cells -2 is the lowest. In the last row, 3 columns and
  // INT32_MAX - 2 more for the border come to INT32_MAX + 1.
  const Egda_Window badWindows[] = {{0, 3, 0, -1}, {3, 0, -1, 0}, {3, 3, 1, -1}, {3, 3, -1, 1}, {3, 3, -3, -1}, {3, 3, -1, -3},
                                    // centred as asked, but the bordered layers would pass the 32-bit sizes
                                    {INT32_MAX, 3, -1, -1}, {3, INT32_MAX, -1, -1}, {INT32_MAX, 3, -(INT32_MAX - 1), -1},
                                    {3, INT32_MAX, -1, -(INT32_MAX - 1)}, {INT32_MAX - 1, 1, 0, 0}};

  // In the mislabelled output and input the element size does not match the pixel type, and they
  // get the codes of a wrong type, 3 and 7. The input stored by columns has the right extents but
  // gets the code of a wrong size, 9.
  const struct {
    const char *what;
    const Egda_StackFunction *object;
    Egda_BaseDataStack *output;
    Egda_ArgumentList *arguments;
    const Egda_Window *window;
    int32_t code;
  } cases[] = {
      {"null object", nullptr, out, s.List(in), &w3, 1},
      {"null output", &kSum, nullptr, s.List(in), &w3, 2},
      {"string output", &kSum, stringOut, s.List(in), &w3, 3},
      {"output with a border", &kSum, borderedOut, s.List(in), &w3, 4},
      {"output layers of two sizes", &kSum, unequalOut, s.List(in), &w3, 4},
      {"null window", &kSum, out, s.List(in), nullptr, 5},
      {"no arguments", &kSum, out, nullptr, &w3, 6},
      {"output of narrower elements", &kSum, narrowOut, s.List(in), &w3, 3},
      {"input of another pixel type", &kSum, out, s.List(u8In), &w3, 7},
      {"input of narrower elements", &kSum, out, s.List(narrowIn), &w3, 7},
      {"more input than output layers", &kSum, out, s.List(threeIn), &w3, 8},
      {"input of another size", &kSum, out, s.List(wrongSize), &w3, 9},
      {"input stored by columns", &kSum, out, s.List(matrixIn), &w3, 9},
      {"mask of two-byte elements", &kSum, out, wideMask, &w3, 10},
      {"no function in the slot", &holey, out, s.List(in), &w3, 11},
      {"the slot fails", &fails, out, s.List(in), &w3, 13},
  };
  for (const auto &k : cases) {
    ErrorSlot err;
    egda_BaseDataStackNeighbourhoodFunction(k.object, k.output, k.arguments, k.window, options.list, &err);
    // The options are valid in all the rows, so the code depends on the one argument each row
    // spoils.
    EXPECT_EQ(Top(err), "egda_BaseDataStackNeighbourhoodFunction#" + std::to_string(k.code)) << k.what;
  }
  for (const auto &bw : badWindows) {
    ErrorSlot err;
    egda_BaseDataStackNeighbourhoodFunction(&kSum, out, s.List(in), &bw, options.list, &err);
    EXPECT_EQ(Top(err), "egda_BaseDataStackNeighbourhoodFunction#5") << bw.width << "x" << bw.height << " at " << bw.x << "," << bw.y;
  }
  ErrorSlot err;
  egda_BaseDataStackNeighbourhoodFunction(&fails, out, s.List(in), &w3, options.list, &err);
  EXPECT_EQ(Chained(err), "egda_NfNoOperation");
  // The list outlives the mask, so the pointer is cleared before the mask is deleted.
  wideMask->mask = nullptr;
  egda_BaseDataDelete(mask16, nullptr);

  // Allocation failures while bordering the input and the mask: a report, no leak.
  Egda_ArgumentList *masked = s.List(in);
  masked->mask = egda_BaseDataCreate(2, 3, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  // The function returns nothing, so the absence of a report is what counts as success. Code 12 is
  // asked for when a heap allocation was made to fail; for the other kinds of failure the sweep
  // offers, the code is left open.
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e, taviron::testing::Failing kind) {
        egda_BaseDataStackNeighbourhoodFunction(&kSum, out, masked, &w3, options.list, e);
        if (*e && kind == taviron::testing::Failing::Heap) {
          EXPECT_TRUE(taviron::testing::Reported(*e, "egda_BaseDataStackNeighbourhoodFunction", 12));
        }
        return !*e;
      });
  EXPECT_LT(counts.heap, 20);
  egda_BaseDataDelete(masked->mask, nullptr);
  masked->mask = nullptr;
}
