// Corner boxes and axis-aligned boxes: carrying corners through a render transform, the box of
// corners, unions, boxes of coordinate blocks, turning a box to the axes at the origin and back,
// and the boxes of elements and element lists.
#include <algorithm>
#include <cmath>
#include <utility>

#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "internal.h"
#include "egda_pixel.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Row 0 of a matrix holds x and row 1 holds y, for corner matrices and boxes alike. In a corner
// matrix the column is the corner number, 0 to 3; in a box, column 0 is the minimum and column 1
// the maximum, so X(box, 1) is xmax.
double X(const Egda_BaseData &m, int32_t column) { return lower::At<double>(m, 0, column); }
double Y(const Egda_BaseData &m, int32_t column) { return lower::At<double>(m, 1, column); }

// Writes the axis-aligned box (x0, y0)-(x1, y1) as corners 0 to 3.
void SetCorners(Egda_BaseData &corners, double x0, double y0, double x1, double y1) {
  // The corners run round the outline: (0, 0)-(4, 2) becomes (0, 0), (0, 2), (4, 2), (4, 0). The
  // step from corner 1 to corner 2 is thus the one along +x, and eant_OrthoBboxAtOrigin measures
  // its angle on that edge. Another order here would change the angles found there.
  const double xs[4] = {x0, x0, x1, x1}, ys[4] = {y0, y1, y1, y0};
  for (int32_t c = 0; c < 4; ++c) {
    lower::At<double>(corners, 0, c) = xs[c];
    lower::At<double>(corners, 1, c) = ys[c];
  }
}

// Stores the limits as given, without sorting them, so callers must pass each minimum before its
// maximum.
void SetBox(Evec_Bbox &box, double xmin, double xmax, double ymin, double ymax) {
  lower::At<double>(box, 0, 0) = xmin;
  lower::At<double>(box, 0, 1) = xmax;
  lower::At<double>(box, 1, 0) = ymin;
  lower::At<double>(box, 1, 1) = ymax;
}

// The 2 x 4 matrix of doubles that SetCorners fills. The caller owns it; null means the creation
// failed, with the cause in `err`.
Egda_BaseData *NewCorners(Eerr_ErrorReport **err) {
  return egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
}

// A group without children: it has no box of its own.
bool Boxless(const Eant_Element *element) { return element->elmType == EANT_GROUP && !element->child; }

// The union of a box per top-level element (`get` reports under the callee's name), with the
// codes of the list operations: the first element's box (first), the next element (first + 1),
// each further box (first + 2), the union (first + 3), the next element again (first + 4). A
// group without children adds nothing, unless the list holds nothing else (it then has no box,
// reported as the element's failure).
template <class Get>
Evec_Bbox *ListUnion(Eant_Element *list, const char *reporter, int32_t first, const char *callee, Get &&get,
                     Eerr_ErrorReport **err) {
  bool boxed = false;
  // Looks ahead for one element that can have a box and stops at the first. The answer is needed
  // before the main loop starts, because a childless group at the head of the list may be skipped
  // only if a box will come from a later element.
  for (const Eant_Element *element = list; element && !boxed; element = element->next) boxed = !Boxless(element);
  lower::CalleeReport inner;
  BoxPtr running;
  for (Eant_Element *element = list; element;) {
    const bool head = element == list;
    BoxPtr box(get(element, &inner));
    if (!box && boxed && Boxless(element)) {
      // The skipped group's failure has to be dropped here: `inner` is tested again after
      // eant_GetNextElement below, and a report left in it would be taken for a failure of that
      // call.
      inner.Drop();
    } else if (!box) {
      lower::ReportCallee(err, inner, reporter, head ? first : first + 2, callee);
      return nullptr;
    } else if (!running) {
      running = std::move(box);
    } else {
      // The union is a new box, so `running` and `box` both stay owned until it exists. Moving it
      // into `running` then releases the previous union, and `box` goes at the end of the turn.
      BoxPtr both(eant_BoundingBoxUnion(running.get(), box.get(), &inner));
      if (!both) {
        lower::ReportCallee(err, inner, reporter, first + 3, "eant_BoundingBoxUnion");
        return nullptr;
      }
      running = std::move(both);
    }
    element = eant_GetNextElement(element, &inner);
    // A null element is the normal end of the list, so only a report in `inner` tells a failure
    // from the end.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, head ? first + 1 : first + 4, "eant_GetNextElement");
      return nullptr;
    }
  }
  // Ownership passes to the caller. An empty list would come out here as null without any report,
  // which is why the callers refuse a null list first.
  return running.release();
}

// eant_ElementBboxComputeAndReset and eant_ElementListBboxComputeAndReset, reporting as they do,
// with the layer `layer` left out of the updates: its elements' boxes are not added to its box
// one by one (the caller sets that box from them all), only the layer is marked as modified as
// those updates would mark it.
void ListComputeAndReset(Eant_Element *list, Eant_CoordSysConversion *conversion, Eant_AnnotationInfo *layer,
                         Eerr_ErrorReport **err);

// Works depth first: children, then the element's own corners, then its layer. A failure stops the
// work where it is, and boxes already replaced keep their new values; nothing is rolled back.
void ComputeAndReset(Eant_Element *element, Eant_CoordSysConversion *conversion, Eant_AnnotationInfo *layer,
                     Eerr_ErrorReport **err) {
  static const char *reporter = "eant_ElementBboxComputeAndReset";
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return;
  }
  lower::CalleeReport inner;
  // The children go first so that their stored boxes are already up to date when the element's own
  // box is calculated. If one of them fails, this element's box is left as it was.
  if (element->child) {
    ListComputeAndReset(element->child, conversion, layer, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListBboxComputeAndReset");
      return;
    }
  }
  Egda_BaseData *corners = eant_ElementCalculateBbox(element, nullptr, conversion, &inner);
  // A group without children has no box to compute (its type gives none and says nothing): it
  // stays as it is, and a list holding one goes on with the elements after it.
  if (!corners && !inner && element->elmType == EANT_GROUP && !element->child) return;
  if (!corners || inner) {
    // Corners can come back together with a report; they are then given up, and the element keeps
    // its old box.
    egda_BaseDataDelete(corners, nullptr);
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementCalculateBbox");
    return;
  }
  // An element that already has a corner matrix keeps that matrix and gets new values in it, so
  // pointers to it stay valid. The temporary is deleted whether or not the copy worked.
  if (element->bBox) {
    const bool copied = egda_BaseDataCopy(corners, element->bBox, &inner) && !inner;
    egda_BaseDataDelete(corners, nullptr);
    if (!copied) {
      lower::ReportCallee(err, inner, reporter, 4, "efga_MatrixCopy");
      return;
    }
  } else {
    // The element takes over the new matrix, so it must not be deleted here.
    element->bBox = corners;
  }
  // The test for a null antInfo must stay: with `layer` null, an element without a layer would
  // otherwise compare equal to it, and the next line would write through a null pointer.
  if (element->antInfo && element->antInfo == layer) {
    layer->modified = 1;
  } else if (element->antInfo) {
    eant_AntBoundingBoxUpdateByElement(element->antInfo, element, &inner);
    // By now the element's own box is already replaced, so a failure here means only that the
    // layer was not brought up to date with it.
    if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_AntBoundingBoxUpdateByElement");
  }
}

// Calls ComputeAndReset on each element, which calls back here for its children, so the whole tree
// is covered. A null list does nothing and reports nothing. The first failure ends the walk,
// leaving the elements after it untouched.
void ListComputeAndReset(Eant_Element *list, Eant_CoordSysConversion *conversion, Eant_AnnotationInfo *layer,
                         Eerr_ErrorReport **err) {
  static const char *reporter = "eant_ElementListBboxComputeAndReset";
  lower::CalleeReport inner;
  for (Eant_Element *element = list; element; element = element->next) {
    ComputeAndReset(element, conversion, layer, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_ElementBboxComputeAndReset");
      return;
    }
  }
}

} // namespace

// Makes two passes: the first renews the stored corners of the whole tree, the second unites the
// stored boxes of the top-level elements. The order matters, as the second pass only reads what
// the first one stored. The caller owns the result, and putting it into `layer` is left to the
// caller.
Evec_Bbox *taviron::eant::ListBoxCompute(Eant_Element *list, Eant_CoordSysConversion *conversion,
                                         Eant_AnnotationInfo *layer, Eerr_ErrorReport **err) {
  static const char *reporter = "eant_ElementListBoundingBoxCompute";
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input element list");
    return nullptr;
  }
  lower::CalleeReport inner;
  ListComputeAndReset(list, conversion, layer, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListBboxComputeAndReset");
    return nullptr;
  }
  // Codes 1 and 2 are used above, so the union's codes start at 3 and run to 7.
  return ListUnion(
      list, reporter, 3, "eant_ElementBoundingBoxGet",
      [](Eant_Element *element, Eerr_ErrorReport **inner) { return eant_ElementBoundingBoxGet(element, nullptr, inner); },
      err);
}

extern "C" {

Egda_BaseData *eant_GetRotatedBoundingBox(const Egda_BaseData *corners, const Efga_Polynomial *,
                                          const _exfr_XForm *transform, Egda_BaseData *output,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetRotatedBoundingBox";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Only null is refused here. The shape is not checked, and the copy below takes its rows and
  // columns from the input; eant_GetBoundingBox checks for four corners itself, before and after
  // this call.
  if (!corners) {
    lower::Report(err, reporter, 4, "Invalid input annotation bounding box");
    return nullptr;
  }
  if (transform) {
    Egda_BaseData *carried = exfr_Transform(transform, corners, output, &inner);
    if (!carried || inner) {
      // A result that differs from `output` is not the caller's matrix, so it is freed here; the
      // caller's own is left alone.
      if (carried != output) egda_BaseDataDelete(carried, nullptr);
      lower::ReportCallee(err, inner, reporter, 1, "exfr_Transform");
      return nullptr;
    }
    return carried;
  }
  // `made` is set only if the matrix is created here, so a failed copy deletes that one and never
  // an output the caller passed in.
  Egda_BaseData *made = nullptr;
  if (!output) {
    output = made = egda_BaseDataCreate(corners->rows, corners->columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
    if (!output) {
      lower::ReportCallee(err, inner, reporter, 2, "efga_MatrixCreate");
      return nullptr;
    }
  }
  if (!egda_BaseDataCopy(corners, output, &inner) || inner) {
    egda_BaseDataDelete(made, nullptr);
    lower::ReportCallee(err, inner, reporter, 3, "efga_MatrixCopy");
    return nullptr;
  }
  return output;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_GetBoundingBox(const Egda_BaseData *corners, Egda_BaseData *work, const Efga_Polynomial *polynomial,
                               const _exfr_XForm *transform, Evec_Bbox *box, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetBoundingBox";
  lower::Clear(err);
  // A null box asks for a new one; a given box must already have the right shape, since it is
  // filled in place.
  if (!IsCorners(corners) || (box && !IsBox(box))) {
    lower::Report(err, reporter, 1, "Invalid input annotation bounding box");
    return nullptr;
  }
  lower::CalleeReport inner;
  Egda_BaseData *made = nullptr;
  // The scratch matrix receives the carried corners. A caller that passes its own finds them there
  // afterwards; one made here is freed through `done` on the way out.
  if (!work) {
    work = made = NewCorners(&inner);
    if (!work) {
      lower::ReportCallee(err, inner, reporter, 2, "efga_MatrixCreate");
      return nullptr;
    }
  }
  const auto done = [&made](Evec_Bbox *result) {
    egda_BaseDataDelete(made, nullptr);
    return result;
  };
  // The shape is tested again after the call because the loop below reads columns 0 to 3 of
  // `work`.
  if (!eant_GetRotatedBoundingBox(corners, polynomial, transform, work, &inner) || inner || !IsCorners(work)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_GetRotatedBoundingBox");
    return done(nullptr);
  }
  // The box is made only after the last step that can fail, so no failure path has to free one.
  if (!box) {
    box = evec_BboxCreate(&inner);
    if (!box) {
      lower::ReportCallee(err, inner, reporter, 4, "evec_BboxCreate");
      return done(nullptr);
    }
  }
  // Starting from corner 0 rather than from zero keeps the origin out of boxes that do not contain
  // it. Corners (1, 2), (-1, 3), (0, 5), (2, 4) give x from -1 to 2 and y from 2 to 5.
  double xmin = X(*work, 0), xmax = xmin, ymin = Y(*work, 0), ymax = ymin;
  for (int32_t c = 1; c < 4; ++c) {
    xmin = std::min(xmin, X(*work, c));
    xmax = std::max(xmax, X(*work, c));
    ymin = std::min(ymin, Y(*work, c));
    ymax = std::max(ymax, Y(*work, c));
  }
  SetBox(*box, xmin, xmax, ymin, ymax);
  return done(box);
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_BoundingBoxUnion(const Evec_Bbox *a, const Evec_Bbox *b, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_BoundingBoxUnion";
  lower::Clear(err);
  if (!IsBox(a)) {
    lower::Report(err, reporter, 1, "Invalid input 1st bounding box");
    return nullptr;
  }
  if (!IsBox(b)) {
    lower::Report(err, reporter, 2, "Invalid input 2nd bounding box");
    return nullptr;
  }
  lower::CalleeReport inner;
  Evec_Bbox *box = evec_BboxCreate(&inner);
  if (!box) {
    lower::ReportCallee(err, inner, reporter, 3, "evec_BboxCreate");
    return nullptr;
  }
  // Takes the outer limits, so a gap between the boxes is covered too: x 0 to 2, y 0 to 1 with x 5
  // to 6, y -1 to 0 gives x 0 to 6, y -1 to 1. Neither input is changed.
  SetBox(*box, std::min(X(*a, 0), X(*b, 0)), std::max(X(*a, 1), X(*b, 1)), std::min(Y(*a, 0), Y(*b, 0)),
         std::max(Y(*a, 1), Y(*b, 1)));
  return box;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eant_GetBboxFromCoordBlock(const Efga_CoordinateBlock *block, Egda_BaseData *corners,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetBboxFromCoordBlock";
  lower::Clear(err);
  // Null corners ask for a new matrix; a given one is checked before any work is done and is later
  // overwritten.
  if (corners && !IsCorners(corners)) {
    lower::Report(err, reporter, 3, "Invalid input bounding box");
    return nullptr;
  }
  lower::CalleeReport inner;
  BoxPtr box(evec_GetBboxFromCoordBlock(block, nullptr, &inner));
  if (!box || inner || !IsBox(box.get())) {
    lower::ReportCallee(err, inner, reporter, 1, "evec_GetBboxFromCoordBlock");
    return nullptr;
  }
  if (!corners) {
    corners = NewCorners(&inner);
    if (!corners) {
      lower::ReportCallee(err, inner, reporter, 2, "efga_MatrixCreate");
      return nullptr;
    }
  }
  // Spreads the two limits per axis out to four corners: column 0 of the box gives the low x and
  // y, column 1 the high ones.
  SetCorners(*corners, X(*box, 0), Y(*box, 0), X(*box, 1), Y(*box, 1));
  return corners;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eant_OrthoBboxAtOrigin(const Egda_BaseData *corners, double *angle, double *centreX,
                                      double *centreY, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_OrthoBboxAtOrigin";
  lower::Clear(err);
  if (!IsCorners(corners)) {
    lower::Report(err, reporter, 1, "Invalid input bounding box");
    return nullptr;
  }
  // The centre is the mean of the four corners, which for a rectangle is where its diagonals
  // cross, however it is turned.
  double cx = 0, cy = 0;
  for (int32_t c = 0; c < 4; ++c) {
    cx += X(*corners, c);
    cy += Y(*corners, c);
  }
  cx /= 4;
  cy /= 4;
  // The edge from corner 1 to corner 2 runs along +x in an unturned box, so its direction is the
  // box's angle, in radians from -pi to pi. A box with corner 1 at (2, 2) and corner 2 at (2, 6)
  // has the edge (0, 4) and the angle pi/2. An edge of no length has no direction and counts as 0.
  const double ex = X(*corners, 2) - X(*corners, 1), ey = Y(*corners, 2) - Y(*corners, 1);
  const double turn = ex != 0 || ey != 0 ? std::atan2(ey, ex) : 0;
  // Each of the three results is optional. They are written before the steps that can fail, so
  // they may be set even when the function returns null.
  if (angle) *angle = turn;
  if (centreX) *centreX = cx;
  if (centreY) *centreY = cy;
  lower::CalleeReport inner;
  const lower::PolynomialPtr move(eant_TranslatePolynomialCreate(nullptr, -cx, -cy, &inner));
  if (!move) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_TranslatePolynomialCreate");
    return nullptr;
  }
  const lower::PolynomialPtr rotate(eant_RotatePolynomialCreate(nullptr, -turn, &inner));
  if (!rotate) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_RotatePolynomialCreate");
    return nullptr;
  }
  // The shift must act before the turn, so that the box turns about its own centre. Corners (4,
  // 2), (2, 2), (2, 6), (4, 6) have centre (3, 4) and angle pi/2; they end as (-2, -1), (-2, 1),
  // (2, 1), (2, -1), the order SetCorners uses.
  const lower::PolynomialPtr both(efga_PolynomialComposition(rotate.get(), move.get(), &inner));
  if (!both) {
    lower::ReportCallee(err, inner, reporter, 4, "efga_PolynomialComposition");
    return nullptr;
  }
  Egda_BaseData *output = NewCorners(&inner);
  if (!output) {
    lower::ReportCallee(err, inner, reporter, 5, "efga_MatrixCreate");
    return nullptr;
  }
  // The call has to return the very matrix it was given; any other result counts as a failure.
  if (efga_PolyTransCoords(corners, output, both.get(), 0, &inner) != output || inner) {
    egda_BaseDataDelete(output, nullptr);
    lower::ReportCallee(err, inner, reporter, 6, "efga_PolyTransCoords");
    return nullptr;
  }
  return output;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eant_RotateAndTranslateBbox(const Egda_BaseData *corners, double angle, double dx, double dy,
                                           Egda_BaseData *output, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_RotateAndTranslateBbox";
  lower::Clear(err);
  if (!IsCorners(corners)) {
    lower::Report(err, reporter, 1, "Invalid input bounding box");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Given the angle and centre from eant_OrthoBboxAtOrigin, this takes a box at the origin back to
  // its place.
  const lower::PolynomialPtr rotate(eant_RotatePolynomialCreate(nullptr, angle, &inner));
  if (!rotate) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_RotatePolynomialCreate");
    return nullptr;
  }
  const lower::PolynomialPtr move(eant_TranslatePolynomialCreate(nullptr, dx, dy, &inner));
  if (!move) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_TranslatePolynomialCreate");
    return nullptr;
  }
  // The arguments stand the other way round from eant_OrthoBboxAtOrigin, because here the turn
  // about the origin comes first and the shift second.
  const lower::PolynomialPtr both(efga_PolynomialComposition(move.get(), rotate.get(), &inner));
  if (!both) {
    lower::ReportCallee(err, inner, reporter, 4, "efga_PolynomialComposition");
    return nullptr;
  }
  // A given output of another shape is the caller's to give up: it is replaced.
  Egda_BaseData *made = nullptr;
  // After this the caller's old pointer is no longer valid, even if a later step fails, so only
  // the returned matrix may be used. Failures with codes 1 to 4 return earlier and leave the given
  // output alone.
  if (output && !IsCorners(output)) {
    egda_BaseDataDelete(output, nullptr);
    output = nullptr;
  }
  if (!output) {
    output = made = NewCorners(&inner);
    if (!output) {
      lower::ReportCallee(err, inner, reporter, 5, "efga_MatrixCreate");
      return nullptr;
    }
  }
  if (efga_PolyTransCoords(corners, output, both.get(), 0, &inner) != output || inner) {
    // Frees only a matrix created here. An output of the right shape stays with the caller, though
    // its contents may not be usable after a failure.
    egda_BaseDataDelete(made, nullptr);
    lower::ReportCallee(err, inner, reporter, 6, "efga_PolyTransCoords");
    return nullptr;
  }
  return output;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eant_ElementRotatedBoundingBoxGet(Eant_Element *element, const _exfr_XForm *transform,
                                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementRotatedBoundingBoxGet";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid annotation element");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Works on the stored corners and calculates nothing anew, so an element whose box was never
  // computed fails here. The result is a matrix of its own that the caller frees.
  Egda_BaseData *corners = eant_GetRotatedBoundingBox(element->bBox, element->xformMatrix, transform, nullptr, &inner);
  if (!corners) lower::ReportChained(err, inner, reporter, 2, "Invalid annotation eant_GetRotatedBoundingBox");
  return corners;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_ElementBoundingBoxGet(Eant_Element *element, const _exfr_XForm *transform,
                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementBoundingBoxGet";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Also reads the stored corners, so after a change to the element they have to be renewed first,
  // for example with eant_ElementBboxComputeAndReset. A childless group without corners fails
  // here, and ListUnion relies on that to skip it.
  Evec_Bbox *box = eant_GetBoundingBox(element->bBox, nullptr, element->xformMatrix, transform, nullptr, &inner);
  if (!box) lower::ReportCallee(err, inner, reporter, 2, "eant_GetBoundingBox");
  return box;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_ElementBoundingBoxCalculateNoSave(Eant_Element *element, _exfr_XForm *transform,
                                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementBoundingBoxCalculateNoSave";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return nullptr;
  }
  lower::CalleeReport inner;
  Egda_BaseData *corners = eant_ElementCalculateBbox(element, transform, conversion, &inner);
  if (!corners || inner) {
    egda_BaseDataDelete(corners, nullptr);
    lower::ReportCallee(err, inner, reporter, 2, "eant_ElementCalculateBbox");
    return nullptr;
  }
  // The transform already went into the calculation above, so none is passed here; passing it
  // again would apply it twice.
  Evec_Bbox *box = eant_GetBoundingBox(corners, nullptr, nullptr, nullptr, nullptr, &inner);
  egda_BaseDataDelete(corners, nullptr);
  if (!box) lower::ReportCallee(err, inner, reporter, 3, "eant_GetBoundingBox");
  return box;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementBboxComputeAndReset(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // With a null layer no element is left out: each one that has an annotation info updates that
  // info's box.
  ComputeAndReset(element, conversion, nullptr, err);
} TAVIRON_GUARD_VOID(err)

Evec_Bbox *eant_ElementListBoundingBoxGet(Eant_Element *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListBoundingBoxGet";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input element list");
    return nullptr;
  }
  // Unites stored boxes only, with codes 2 to 6; eant_ElementListBoundingBoxCompute is the variant
  // that renews them first.
  return ListUnion(
      list, reporter, 2, "eant_ElementBoundingBoxGet",
      [](Eant_Element *element, Eerr_ErrorReport **inner) { return eant_ElementBoundingBoxGet(element, nullptr, inner); },
      err);
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_ElementListBoundingBoxCompute(Eant_Element *list, Eant_CoordSysConversion *conversion,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return taviron::eant::ListBoxCompute(list, conversion, nullptr, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ElementListBboxComputeAndReset(Eant_Element *list, Eant_CoordSysConversion *conversion,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Unlike the list functions that return a box, this one accepts a null list and simply does
  // nothing.
  ListComputeAndReset(list, conversion, nullptr, err);
} TAVIRON_GUARD_VOID(err)

Evec_Bbox *eant_ElementListBoundingBoxCalculateNoSave(Eant_Element *list, _exfr_XForm *transform,
                                                      Eant_CoordSysConversion *conversion,
                                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListBoundingBoxCalculateNoSave";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input element list");
    return nullptr;
  }
  return ListUnion(
      list, reporter, 2, "eant_ElementBoundingBoxCalculateNoSave",
      [transform, conversion](Eant_Element *element, Eerr_ErrorReport **inner) {
        // Each box is calculated for this call and handed to ListUnion, which frees it; the
        // corners behind it are not written to the element's bBox here.
        return eant_ElementBoundingBoxCalculateNoSave(element, transform, conversion, inner);
      },
      err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
