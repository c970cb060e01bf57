// The geometry of a mosaic: the images' map boxes, their overlaps and neighbours, the order in
// which images are matched, and the split of an added image into its own rectangle and the side
// strips blended with the mosaic.
#include <vector>

#include "eaoi.h"
#include "eaoi_internal.h"
#include "emos_internal.h"

namespace lower = taviron::lower;
namespace emos = taviron::emos;
using emos::Box;

namespace {

// Makes the record and its pointer array in one heap block, so a single free releases both. The
// entries themselves are not set here: the caller has to give each one null or a box before
// emos_BboxStackDelete walks them.
Emos_BboxStackStruc *NewStructure(int32_t rows, int32_t columns, const char *reporter,
                                  Eerr_ErrorReport **err) {
  // Dividing instead of multiplying tests the product without overflowing: 50000 x 50000 is
  // refused because INT32_MAX / 50000 is 42949. The columns > 0 test keeps the division from
  // meeting zero.
  if (rows < 0 || columns < 0 || (columns > 0 && rows > INT32_MAX / columns)) {
    lower::Report(err, reporter, 1, "can't allocate space");
    return nullptr;
  }
  const int32_t count = rows * columns;
  Evec_Bbox **boxes = nullptr;
  auto *stack = lower::HeapNewWithArray<Emos_BboxStackStruc>(count, boxes);
  if (!stack) {
    lower::Report(err, reporter, 1, "can't allocate space");
    return nullptr;
  }
  *stack = {count, rows, columns, boxes};
  return stack;
}

// Side codes of an overlap's shared edges.
constexpr int32_t kNoSide = -1;

// The side of B an overlap lies on, from the edges of B it shares; kNoSide when it is to be
// ignored; `contained` when it shares none or all of them.
int32_t SideOf(const Box &b, const Box &o, bool &contained) {
  // Exact comparison works because emos::Overlap copies each edge from one of its two boxes by min
  // or max, with no arithmetic that could round it.
  const bool sL = o.x1 == b.x1, sR = o.x2 == b.x2, sLo = o.y1 == b.y1, sUp = o.y2 == b.y2;
  // A length counts only when an edge of that direction is shared, so a corner overlap is decided
  // by its longer shared edge. With equal lengths the lower or upper side wins.
  const double h = (sL || sR) ? o.Height() : 0, w = (sLo || sUp) ? o.Width() : 0;
  const int n = sL + sR + sLo + sUp;
  contained = false;
  switch (n) {
    case 1:
      return sL ? EMOS_SIDE_LEFT : sR ? EMOS_SIDE_RIGHT : sLo ? EMOS_SIDE_LOWER : EMOS_SIDE_UPPER;
    case 2:
      // A band crossing B from left to right shares both edges and has w = 0, so it counts as
      // left. Its x2 is then B's own right edge, which leaves emos_FindOverlapArea no width for an
      // own rectangle.
      if (h > w) return sL ? EMOS_SIDE_LEFT : sR ? EMOS_SIDE_RIGHT : kNoSide;
      return sLo ? EMOS_SIDE_LOWER : sUp ? EMOS_SIDE_UPPER : kNoSide;
    case 3:
      // With three edges shared the overlap spans B fully in one direction, and the unpaired edge
      // names the side: in a box of 0 to 100, an overlap of x 0 to 30 over the full height is a
      // left one.
      if (sL && sR) return sLo ? EMOS_SIDE_LOWER : EMOS_SIDE_UPPER;
      return sL ? EMOS_SIDE_LEFT : EMOS_SIDE_RIGHT;
    default:
      contained = true;
      return kNoSide;
  }
}

// The pair matrix while the matching order is found: grown as pairs come, so that no layout
// writes past it.
class PairList {
public:
  // The capacity must be above zero, because Add grows a full matrix by doubling its row count.
  bool Start(int32_t capacity, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    pairs_.reset(egda_BaseDataCreate(capacity, 3, EGDA_TYPE_S32, EGDA_RASTER, nullptr, &inner));
    if (!pairs_) lower::ReportChained(err, inner, kReporter, 1, "error from egda_MatrixCreate");
    return bool(pairs_);
  }
  // Adds the pair; false when it was found before (the walk has come round: it stops) or the
  // matrix cannot grow (reported).
  bool Add(int32_t first, int32_t second, int32_t direction, bool &failed, Eerr_ErrorReport **err) {
    // Pairs are compared in order, so (1, 2) and (2, 1) are different pairs. The direction takes
    // no part in the comparison.
    for (int32_t k = 0; k < count_; ++k)
      if (emos::PairAt(pairs_.get(), k, 0) == first && emos::PairAt(pairs_.get(), k, 1) == second)
        return false;
    // The matrix's rows are its capacity and count_ the rows in use. On a failed growth `failed`
    // is set, which is how the walks tell an error from a repeated pair, since both return false.
    if (count_ == pairs_->rows) {
      lower::CalleeReport inner;
      if (!egda_BaseDataReallocate(pairs_.get(), count_ * 2, 3, &inner)) {
        lower::ReportChained(err, inner, kReporter, 1, "error from egda_MatrixCreate");
        failed = true;
        return false;
      }
    }
    emos::SetPair(pairs_.get(), count_++, first, second, direction);
    return true;
  }
  // Cuts the matrix to the rows in use and hands it to the caller, who then owns it. Null without
  // a report means that no pair was found; null with a report means that the cut failed.
  Egda_BaseData *Finish(Eerr_ErrorReport **err) {
    if (count_ == 0) return nullptr;
    lower::CalleeReport inner;
    if (count_ != pairs_->rows && !egda_BaseDataReallocate(pairs_.get(), count_, 3, &inner)) {
      lower::ReportChained(err, inner, kReporter, 1, "error from egda_MatrixCreate");
      return nullptr;
    }
    return pairs_.release();
  }

  // Public because emos_FindMatchingPair also reports under this name.
  static constexpr const char *kReporter = "emos_FindMatchingPair";

private:
  // Frees the matrix on every path on which Finish has not released it.
  lower::MatrixPtr pairs_;
  int32_t count_ = 0;
};

// Follows the neighbours of one direction from `from`, adding a pair for each step. False when a
// pair could not be added.
bool Walk(const Emos_FourNeighborList *list, PairList &pairs, int32_t from, int32_t side, int32_t direction,
          Eerr_ErrorReport **err) {
  bool failed = false;
  for (int32_t current = from;;) {
    const int32_t next = list->neighbors[current][side];
    // A missing neighbour, a repeated pair and a failed growth all end the walk here; only the
    // last makes the result false.
    if (next < 0 || next >= list->count || !pairs.Add(current, next, direction, failed, err)) break;
    // Two images that name each other on the same side would send the walk back and forth. With 1
    // and 2 each the other's east neighbour, (1, 2) is added and the walk ends before (2, 1).
    if (list->neighbors[next][side] == current) break;
    current = next;
  }
  return !failed;
}

// Both walks start at `from`, so the row grows outwards from it, first east and then west.
bool RowWalk(const Emos_FourNeighborList *list, PairList &pairs, int32_t from, Eerr_ErrorReport **err) {
  return Walk(list, pairs, from, EMOS_EAST, EMOS_STEP_EAST, err) &&
         Walk(list, pairs, from, EMOS_WEST, EMOS_STEP_WEST, err);
}

// Steps north (or south) from the reference, walking each row reached.
bool ColumnWalk(const Emos_FourNeighborList *list, PairList &pairs, int32_t reference, int32_t side,
                int32_t direction, Eerr_ErrorReport **err) {
  bool failed = false;
  for (int32_t current = reference, previous = -1;;) {
    const int32_t next = list->neighbors[current][side];
    // Going back to the image just left ends the column before a reversed pair is added.
    if (next < 0 || next >= list->count || next == previous) return true;
    if (!pairs.Add(current, next, direction, failed, err)) return !failed;
    // The pair leading to `next` is already in the matrix when its row is walked. So the first
    // image of each pair is either the reference or the second image of an earlier pair.
    if (!RowWalk(list, pairs, next, err)) return false;
    previous = current;
    current = next;
  }
}

// Box i of the images' areas of interest into the structure's entry i.
bool FillBoxes(Eimg_LayerStackArrayStructure *images, Emos_BboxStackStruc *boxes, const char *reporter,
               Eerr_ErrorReport **err) {
  // The structure may have more entries than there are images; those beyond images->count are left
  // untouched.
  if (!images || !boxes || boxes->count < images->count ||
      (images->count > 0 && (!images->stacks || !boxes->boxes))) {
    lower::Report(err, reporter, 1, "Error reported from function eaoi_FindAoiBoundingBox");
    return false;
  }
  for (int32_t i = 0; i < images->count; ++i) {
    Eimg_LayerStack *stack = images->stacks[i];
    lower::CalleeReport inner;
    // Only the stack's first layer gives the box. An unusable stack is treated like a failed
    // search, so one bad image fails the whole call, with the entries before it already filled.
    Evec_Bbox *box = emos::Usable(stack) ? eaoi_FindMapAoiBoundingBox(stack->layers[0], &inner) : nullptr;
    if (!box) {
      lower::ReportChained(err, inner, reporter, 1, "Error reported from function eaoi_FindAoiBoundingBox");
      return false;
    }
    // A box already in the entry keeps its address and takes the new values, and the temporary one
    // is deleted. A null entry takes over the new box instead, so entries must be null or valid on
    // entry.
    if (boxes->boxes[i]) {
      evec_BboxCopy(boxes->boxes[i], box, nullptr);
      evec_BboxDelete(box, nullptr);
    } else {
      boxes->boxes[i] = box;
    }
  }
  return true;
}

} // namespace

extern "C" Emos_BboxStackStruc *emos_BboxStackStrucCreate(int32_t rows, int32_t columns,
                                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The entries are left for the caller to set, as emos_SetUp does directly after its call.
  return NewStructure(rows, columns, __func__, err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Emos_BboxStackStruc *emos_BboxStackCreate(int32_t rows, int32_t columns,
                                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Emos_BboxStackStruc *stack = NewStructure(rows, columns, __func__, err);
  if (!stack) return nullptr;
  // All entries become null before the first box is made, so that the cleanup after a failure
  // halfway does not meet unset pointers.
  for (int32_t i = 0; i < stack->count; ++i) stack->boxes[i] = nullptr;
  for (int32_t i = 0; i < stack->count; ++i) {
    lower::CalleeReport inner;
    stack->boxes[i] = evec_BboxCreate(&inner);
    if (!stack->boxes[i]) {
      lower::ReportChained(err, inner, __func__, 2, "error from evec_BboxCreate");
      emos_BboxStackDelete(stack, nullptr);
      return nullptr;
    }
  }
  return stack;
} TAVIRON_GUARD(err, nullptr)

extern "C" void emos_BboxStackDelete(Emos_BboxStackStruc *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stack) return;
  // The structure owns its boxes: a box taken out to be kept must have its entry set to null
  // first.
  for (int32_t i = 0; i < stack->count; ++i) evec_BboxDelete(stack->boxes[i], nullptr);
  emsc_HeapFree(stack); // the pointer array lies in the same block
} TAVIRON_GUARD_VOID(err)

extern "C" Emos_FourNeighborList *emos_FourNeighborListCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A record is four 4-byte numbers, 16 bytes, so this limit keeps the size of all records
  // together within 32 bits. It also lets emos_FindMatchingPair compute 4 * count without
  // overflow.
  if (count < 0 || count > INT32_MAX / 16) {
    lower::Report(err, __func__, 1, "can't allocate space");
    return nullptr;
  }
  int32_t **records = nullptr;
  auto *list = lower::HeapNewWithArray<Emos_FourNeighborList>(count, records);
  if (!list) {
    lower::Report(err, __func__, 1, "can't allocate space");
    return nullptr;
  }
  *list = {count, records};
  for (int32_t i = 0; i < count; ++i) {
    records[i] = static_cast<int32_t *>(emsc_HeapMalloc(4 * sizeof(int32_t)));
    if (!records[i]) {
      // Lowering the count to the records already made keeps the delete from freeing pointers that
      // were not set.
      list->count = i;
      emos_FourNeighborListDelete(list, nullptr);
      lower::Report(err, __func__, 2, "can't allocate space");
      return nullptr;
    }
    // -1 stands for no neighbour on that side, the value at which the walks end.
    for (int k = 0; k < 4; ++k) records[i][k] = -1;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

extern "C" void emos_FourNeighborListDelete(Emos_FourNeighborList *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) emsc_HeapFree(list->neighbors[i]);
  emsc_HeapFree(list); // the record pointers lie in the same block
} TAVIRON_GUARD_VOID(err)

extern "C" Evec_Bbox *emos_FindOverlapRectangle(Evec_Bbox *box, const Evec_Bbox *a, const Evec_Bbox *b,
                                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Box first, second, overlap;
  if (!Box::Read(a, first) || !Box::Read(b, second) || !emos::Overlap(first, second, overlap)) {
    // The box passed in is consumed when there is no overlap or an input cannot be read. The
    // caller must therefore go on with the returned pointer and drop the old one. This null comes
    // without a report.
    evec_BboxDelete(box, nullptr);
    return nullptr;
  }
  if (!box) {
    box = taviron::aoi::NewBox(overlap.x1, overlap.y1, overlap.x2, overlap.y2);
    if (!box) lower::Report(err, __func__, 1, "error from evec_BboxCreate");
    return box;
  }
  overlap.WriteTo(box);
  return box;
} TAVIRON_GUARD(err, nullptr)

extern "C" int32_t emos_FindOverlapNeighbors(Emos_FourNeighborList *list, const Emos_BboxStackStruc *overlaps,
                                             const Emos_BboxStackStruc *boxes, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t n = boxes ? boxes->count : 0;
  // The overlaps matrix may be larger than n x n; the search below steps by its own column count,
  // not by n.
  if (!list || !overlaps || !boxes || list->count < n || overlaps->rows < n || overlaps->columns < n) {
    lower::Report(err, __func__, 1, "can't allocate space");
    return -1;
  }
  // The records filled and the boxes read are the caller's: none may be missing.
  if (n > 0 && (!boxes->boxes || !overlaps->boxes || !list->neighbors)) {
    lower::Report(err, __func__, 1, "can't allocate space");
    return -1;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!list->neighbors[i]) {
      lower::Report(err, __func__, 1, "The neighbours of image %d are missing", i);
      return -1;
    }
  std::vector<double> cx(n), cy(n);
  for (int32_t i = 0; i < n; ++i) {
    Box b;
    if (!Box::Read(boxes->boxes[i], b)) {
      lower::Report(err, __func__, 1, "can't allocate space");
      return -1;
    }
    cx[i] = (b.x1 + b.x2) / 2;
    cy[i] = (b.y1 + b.y2) / 2;
  }
  for (int32_t i = 0; i < n; ++i) {
    // Areas below are at least 0, so the first overlap found on a side beats this start value even
    // when its area counts as 0.
    double best[4] = {-100000, -100000, -100000, -100000};
    int32_t *neighbors = list->neighbors[i];
    for (int k = 0; k < 4; ++k) neighbors[k] = -1;
    for (int32_t j = 0; j < n; ++j) {
      Box o;
      // A null entry means that the two images do not overlap, so j cannot become a neighbour of
      // i.
      if (j == i || !Box::Read(overlaps->boxes[i * overlaps->columns + j], o)) continue;
      const double dx = cx[j] - cx[i], dy = cy[j] - cy[i];
      // The longer centre distance picks the axis: dx = 90, dy = 10 is east, while dx = -50, dy =
      // 50 is a tie and goes north. Equal centres also give north.
      const int side = std::abs(dx) <= std::abs(dy) ? (dy >= 0 ? EMOS_NORTH : EMOS_SOUTH)
                                                    : (dx <= 0 ? EMOS_WEST : EMOS_EAST);
      const double area = o.Width() > 0 && o.Height() > 0 ? o.Width() * o.Height() : 0;
      // The largest overlap on a side wins, and the lower index on a tie. Each image chooses for
      // itself, so j may be the east neighbour of i without i being the west neighbour of j.
      if (area > best[side]) {
        best[side] = area;
        neighbors[side] = j;
      }
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" Egda_BaseData *emos_FindMatchingPair(const Emos_FourNeighborList *list, int32_t reference,
                                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || reference < 0 || reference >= list->count) {
    lower::Report(err, PairList::kReporter, 1, "error from egda_MatrixCreate");
    return nullptr;
  }
  // A neighbour is another image of the list or none (-1): a walk that met any other number
  // would end there, and a damaged list would pass for one without pairs; an image named as its
  // own neighbour would be matched with itself.
  for (int32_t i = 0; i < list->count; ++i) {
    if (!list->neighbors || !list->neighbors[i]) {
      lower::Report(err, PairList::kReporter, 2, "The neighbours of image %d are missing", i);
      return nullptr;
    }
    for (int32_t side = EMOS_EAST; side <= EMOS_SOUTH; ++side) {
      const int32_t n = list->neighbors[i][side];
      if (n < -1 || n >= list->count || n == i) {
        lower::Report(err, PairList::kReporter, 2, "Invalid neighbour %d of image %d", n, i);
        return nullptr;
      }
    }
  }
  PairList pairs;
  // Four rows per image is only a starting size; Add enlarges the matrix if the walks find more.
  if (!pairs.Start(4 * list->count, err)) return nullptr;
  // The order of these calls is the matching order: the reference's own row, then the rows to the
  // north, then those to the south. The first pair therefore starts at the reference.
  if (!RowWalk(list, pairs, reference, err) ||
      !ColumnWalk(list, pairs, reference, EMOS_NORTH, EMOS_STEP_NORTH, err) ||
      !ColumnWalk(list, pairs, reference, EMOS_SOUTH, EMOS_STEP_SOUTH, err))
    return nullptr;
  return pairs.Finish(err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Egda_BaseData *emos_SetUp(Eimg_LayerStackArrayStructure *images, int32_t reference,
                                     Emos_BboxStackStruc *boxes, void *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!FillBoxes(images, boxes, __func__, err)) return nullptr;
  const int32_t n = images->count;
  lower::CalleeReport inner;
  lower::Owned<Emos_BboxStackStruc, emos_BboxStackDelete> overlaps(emos_BboxStackStrucCreate(n, n, &inner));
  if (!overlaps) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from function emos_BboxStackStrucCreate");
    return nullptr;
  }
  // Must come before any return below: the owner deletes every entry, and the create call does not
  // set them. n * n cannot overflow here, as the create call has refused such sizes.
  for (int32_t k = 0; k < n * n; ++k) overlaps->boxes[k] = nullptr;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      Box a, b, o;
      if (!Box::Read(boxes->boxes[i], a) || !Box::Read(boxes->boxes[j], b) || !emos::Overlap(a, b, o))
        continue;
      // Both (i, j) and (j, i) are stored, since the neighbour search for image i reads only row
      // i.
      overlaps->boxes[i * n + j] = taviron::aoi::NewBox(o.x1, o.y1, o.x2, o.y2);
      if (!overlaps->boxes[i * n + j]) {
        lower::Report(err, __func__, 1, "Error reported from function emos_FindOverlap");
        return nullptr;
      }
    }
  lower::Owned<Emos_FourNeighborList, emos_FourNeighborListDelete> neighbors(
      emos_FourNeighborListCreate(n, &inner));
  if (!neighbors || emos_FindOverlapNeighbors(neighbors.get(), overlaps.get(), boxes, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from function emos_FindOverlap");
    return nullptr;
  }
  if (reference < 0 || reference >= n) {
    lower::Report(err, __func__, 2, "Invalid reference image %d of %d", reference, n);
    return nullptr;
  }
  Egda_BaseData *pairs = emos_FindMatchingPair(neighbors.get(), reference, &inner);
  // Null pairs with an empty inner report mean that the reference has no neighbours to match,
  // which is passed on as null without an error.
  if (inner) lower::ReportChained(err, inner, __func__, 1, "Error reported from function emos_FindOverlap");
  return pairs;
} TAVIRON_GUARD(err, nullptr)

extern "C" Egda_BaseData *emos_WriteToSameFileSetUp(Eimg_LayerStackArrayStructure *images, int32_t reference,
                                                    Emos_BboxStackStruc *boxes, void *,
                                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!FillBoxes(images, boxes, __func__, err)) return nullptr;
  const int32_t n = images->count;
  // A single image is refused as well, since it would leave a matrix of no rows.
  if (n < 2 || reference < 0 || reference >= n) {
    lower::Report(err, __func__, 2, "error from egda_MatrixCreate");
    return nullptr;
  }
  lower::CalleeReport inner;
  Egda_BaseData *pairs = egda_BaseDataCreate(n - 1, 3, EGDA_TYPE_S32, EGDA_RASTER, nullptr, &inner);
  if (!pairs) {
    lower::ReportChained(err, inner, __func__, 2, "error from egda_MatrixCreate");
    return nullptr;
  }
  // Each other image is paired directly with the reference, whatever the boxes say: 4 images with
  // reference 1 give (1, 0), (1, 2), (1, 3). The direction is the same constant in every row.
  for (int32_t j = 0, row = 0; j < n; ++j)
    if (j != reference) emos::SetPair(pairs, row++, reference, j, EMOS_STEP_EAST);
  return pairs;
} TAVIRON_GUARD(err, nullptr)

extern "C" Egda_BaseData *emos_FindSeperatedImages(int32_t count, int32_t reference,
                                                   const Egda_BaseData *pairs, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Null pairs are accepted as no pairs at all; a matrix of another form is an error.
  if (count <= 0 || (pairs && !emos::IsPairMatrix(pairs))) {
    lower::Report(err, __func__, 1, "error from egda_TableCreate");
    return nullptr;
  }
  std::vector<char> reached(count, 0);
  if (pairs) {
    auto mark = [&](int32_t image) {
      if (image >= 0 && image < count) reached[image] = 1;
    };
    // Given a matrix, the reference is taken from its first row and the argument is not used. The
    // other first images need no mark of their own, because the matching order has each appear
    // earlier as a second image. A matrix without rows leaves every image listed.
    if (pairs->rows > 0) mark(emos::PairAt(pairs, 0, EMOS_PAIR_FIRST));
    for (int32_t k = 0; k < pairs->rows; ++k) mark(emos::PairAt(pairs, k, EMOS_PAIR_SECOND));
  } else if (reference >= 0 && reference < count) {
    reached[reference] = 1;
  }
  lower::CalleeReport inner;
  lower::MatrixPtr table(egda_BaseDataCreate(count, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, &inner));
  if (!table) {
    lower::ReportChained(err, inner, __func__, 1, "error from egda_TableCreate");
    return nullptr;
  }
  int32_t listed = 0;
  auto *values = reinterpret_cast<int32_t *>(table->origin);
  for (int32_t i = 0; i < count; ++i)
    if (!reached[i]) values[listed++] = i;
  // Null without a report means that every image was reached.
  if (listed == 0) return nullptr;
  // The table was made for the worst case and is cut to the images listed: 5 images with pairs (0,
  // 1), (1, 3) give 2 and 4.
  if (listed < count && !egda_BaseDataReallocate(table.get(), listed, 1, &inner)) {
    lower::ReportChained(err, inner, __func__, 1, "error from egda_TableCreate");
    return nullptr;
  }
  return table.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" int32_t emos_FindOverlapArea(Evec_Bbox *strips[4], int32_t flags[4], Evec_Bbox *own,
                                        const Emos_BboxStackStruc *boxes, int32_t index, double keep,
                                        int32_t trim, Emos_FeatherRecord records[4], int32_t method,
                                        Eerr_ErrorReport **err) try {
  // Compares image `index` with the images before it in the structure. Returns the number of
  // flagged sides, 0 when nothing overlaps, -1 when the whole image is to be blended as one
  // rectangle, and -2 on an error.
  lower::Clear(err);
  Box b;
  if (!strips || !flags || !own || !boxes || index < 0 || index >= boxes->count ||
      !Box::Read(boxes->boxes[index], b)) {
    lower::Report(err, __func__, 1, "error from evec_BboxCreate");
    return -2;
  }
  for (int side = 0; side < 4; ++side) {
    flags[side] = 0;
    if (!strips[side]) {
      lower::Report(err, __func__, 2, "error from evec_BboxCopy");
      return -2;
    }
  }
  // A share that is no number would place the strips and the own rectangle nowhere.
  if (!std::isfinite(keep)) {
    lower::Report(err, __func__, 3, "The share of the overlap kept, %g, is no finite number", keep);
    return -2;
  }
  // A share beyond 0 to 1 would move the own rectangle's edges past the box's own, over pixels of
  // the mosaic the image does not cover, or the strips past the overlap.
  if (keep < 0 || keep > 1) {
    lower::Report(err, __func__, 3, "The share of the overlap kept, %g, is not within 0 to 1", keep);
    return -2;
  }
  // Own edges and the extents of the four zones along the edge they do not lie on.
  double l = b.x1, r = b.x2, lo = b.y1, up = b.y2;
  // Each range starts reversed, lower end at the box's far edge and upper end at its near one, so
  // the first overlap's min and max replace both ends.
  double zoneLower[4] = {b.y2, b.y2, b.x2, b.x2}; // left/right zones: lower y; lower/upper: left x
  double zoneUpper[4] = {b.y1, b.y1, b.x1, b.x1}; // left/right zones: upper y; lower/upper: right x
  bool contained = false, any = false, lastSharedNone = false;
  Box last;
  for (int32_t j = 0; j < index && !contained; ++j) {
    Box other, o;
    if (!Box::Read(boxes->boxes[j], other) || !emos::Overlap(b, other, o)) continue;
    any = true;
    last = o;
    const int32_t side = SideOf(b, o, contained);
    // SideOf reports `contained` both for no shared edge and for four; this keeps the case of
    // none, an overlap strictly inside the box, apart for the record below.
    lastSharedNone = contained && !(o.x1 == b.x1 || o.x2 == b.x2 || o.y1 == b.y1 || o.y2 == b.y2);
    if (side == kNoSide) continue;
    switch (side) {
      case EMOS_SIDE_LEFT:
        // The deepest overlap decides: with the box starting at x = 0, left overlaps reaching 20
        // and 30 put the edge at 30.
        l = std::max(l, o.x2);
        break;
      case EMOS_SIDE_RIGHT:
        r = std::min(r, o.x1);
        break;
      case EMOS_SIDE_LOWER:
        lo = std::max(lo, o.y2);
        break;
      default:
        up = std::min(up, o.y1);
        break;
    }
    const bool vertical = side == EMOS_SIDE_LEFT || side == EMOS_SIDE_RIGHT;
    // The zone spans all overlaps of its side from the lowest end to the highest, including any
    // gap between them.
    zoneUpper[side] = std::max(zoneUpper[side], vertical ? o.y2 : o.x2);
    zoneLower[side] = std::min(zoneLower[side], vertical ? o.y1 : o.x1);
    flags[side] = 1;
  }
  // Every output first gets the whole box. This is the final answer when nothing overlaps, and it
  // is what makes the left strip the whole image in the -1 case.
  for (int side = 0; side < 4; ++side) b.WriteTo(strips[side]);
  b.WriteTo(own);
  if (!any) return 0;
  const bool feathering = method == EMOS_FEATHERING && records;
  // At most one map unit left between opposite strips counts as no own rectangle. The test comes
  // before the trimming, so `keep` has no influence on it.
  if (contained || std::abs(r - l) <= 1 || std::abs(up - lo) <= 1) {
    for (int side = 0; side < 4; ++side) flags[side] = side == EMOS_SIDE_LEFT;
    // The second x lies one below the first, which gives a width of -1 and so marks the own
    // rectangle as empty.
    Box{b.x1, b.y1, b.x1 - 1, b.y2}.WriteTo(own);
    if (feathering)
      records[0] = {EMOS_FEATHER_RECTANGLE,
                    0,
                    last.x1,
                    last.x2,
                    last.y1,
                    last.y2,
                    EMOS_EDGE_NEW,
                    EMOS_EDGE_NEW,
                    EMOS_EDGE_NEW,
                    EMOS_EDGE_NEW,
                    lastSharedNone ? 1 : 0,
                    0};
    return -1;
  }
  // Strips shrink towards the box's edge and the own rectangle grows by as much. For x from 0 to
  // 100 with l = 30, r = 80 and keep = 0.5, l becomes 15 and r 90; keep = 0 leaves strips of no
  // width.
  if (keep != 1) {
    if (trim == EMOS_TRIM_LEFT_RIGHT || trim == EMOS_TRIM_ALL) {
      l = b.x1 + keep * (l - b.x1);
      r = b.x2 - keep * (b.x2 - r);
    }
    if (trim == EMOS_TRIM_LOWER_UPPER || trim == EMOS_TRIM_ALL) {
      lo = b.y1 + keep * (lo - b.y1);
      up = b.y2 - keep * (b.y2 - up);
    }
  }
  // Strips run the full length of their edge, so neighbouring ones share the corner. A side
  // without overlap gets a strip of zero width or height.
  const Box strip[4] = {
      {b.x1, b.y1, l, b.y2}, {r, b.y1, b.x2, b.y2}, {b.x1, b.y1, b.x2, lo}, {b.x1, up, b.x2, b.y2}};
  for (int side = 0; side < 4; ++side) strip[side].WriteTo(strips[side]);
  Box{l, lo, r, up}.WriteTo(own);
  int32_t flagged = 0;
  for (int side = 0; side < 4; ++side) {
    // Records of sides without a flag are left as the caller passed them, so flags must be
    // consulted before a record is read.
    if (!flags[side]) continue;
    ++flagged;
    if (!feathering) continue;
    Emos_FeatherRecord &f = records[side];
    f = {EMOS_FEATHER_STRIP, 0, 0, 0, 0, 0, EMOS_EDGE_NEW, EMOS_EDGE_NEW, EMOS_EDGE_NEW, EMOS_EDGE_NEW, 0, 0};
    if (side == EMOS_SIDE_LEFT || side == EMOS_SIDE_RIGHT) {
      f.leftX = strip[side].x1;
      f.rightX = strip[side].x2;
      f.lowerY = zoneLower[side];
      f.upperY = zoneUpper[side];
      (side == EMOS_SIDE_LEFT ? f.leftCode : f.rightCode) = EMOS_EDGE_MOSAIC;
      // When the overlaps reach the end of the strip, the mosaic lies along that end as well, so
      // its edge gets the mosaic code too.
      if (b.y2 <= zoneUpper[side]) f.upperCode = EMOS_EDGE_MOSAIC;
      if (zoneLower[side] <= b.y1) f.lowerCode = EMOS_EDGE_MOSAIC;
    } else {
      // For the lower and upper sides the zone arrays hold x values, so they give the record's
      // left and right ends here.
      f.leftX = zoneLower[side];
      f.rightX = zoneUpper[side];
      f.lowerY = side == EMOS_SIDE_LOWER ? b.y1 : up;
      f.upperY = side == EMOS_SIDE_LOWER ? lo : b.y2;
      (side == EMOS_SIDE_LOWER ? f.lowerCode : f.upperCode) = EMOS_EDGE_MOSAIC;
      if (b.x2 <= zoneUpper[side]) f.rightCode = EMOS_EDGE_MOSAIC;
      if (zoneLower[side] <= b.x1) f.leftCode = EMOS_EDGE_MOSAIC;
    }
  }
  return flagged;
} TAVIRON_GUARD(err, -2)
