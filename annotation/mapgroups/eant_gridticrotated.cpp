// Generation of a grid/tic group's children through the grid/tick engine, for a frame that may lie
// at any angle on the page or whose grid is in another projection: the frame's sides are carried
// to paper, the engine draws on paper (labels measured as text elements of a scratch layer), and
// its lines and labels come back to the layer as a polyline group and a label group.
#include <cmath>
#include <cstdio>
#include <utility>

#include "eant_gridtic.h"
#include "eant_gridticgen_internal.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_stylelib.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "ecvt.h"
#include "egda_points.h"
#include "egrt.h"
#include "eint.h"
#include "ellm.h"
#include "epmg.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "projection_pair.h"

namespace lower = taviron::lower;

namespace {

// The entry point and the steps of Generation report under this one name, so the code tells where
// a run stopped: 4 for unusable input, 5 to 11 Transforms, 12 Scratch, 13 to 15 Describe, 16
// Render, 17 to 21 Polylines, 22 to 26 Labels, 27 and 28 the handing over of the children.
constexpr const char *kReporter = "eant_GridTicGroupElementGenerateRotatedGridTic";

using PairPtr = lower::Owned<Eprj_ProjectionPair, eprj_ProjectionPairFree>;
using InfoPtr = lower::Owned<Egrt_Info, egrt_InfoFree>;
using LinesPtr = lower::Owned<Edlm_List, egrt_GridTicsFree>;
using LabelsPtr = lower::Owned<Edlm_List, egrt_LabelsFree>;
using LayerPtr = lower::Owned<Eant_AnnotationInfo, eant_AnnotationInfoFree>;
using ConversionPtr = lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>;
using ElementPtr = lower::Owned<Eant_Element, eant_ElementFreeElement>;
using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;

// What the label box function measures with: a text element of a scratch layer on paper.
struct LabelBoxData {
  // The pointers are borrowed from the Generation that fills this in; they are good only from
  // Scratch until Render drops the scratch layer.
  Eant_AnnotationInfo *info;
  Eant_Element *text;
  int32_t style;
  Eant_CoordSysConversion *conversion;
  // Added to the label's angle while measuring. Scratch sets it to 0, so the engine's angle is
  // measured as it stands; the grid's rotation comes in only when Labels makes the texts of the
  // layer.
  double angleOffset;
};

using taviron::eant::gridtic::ElementList;
using taviron::eant::gridtic::HasGenerationData;
using taviron::eant::gridtic::HasLabelText;

// An empty string comes back as null, which Convert takes as "no unit" and answers with the
// unchanged value.
const char *Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : nullptr; }

// A length from one named unit to another; unchanged when they cannot be converted.
double Convert(double value, const char *from, const char *to) {
  double out = value;
  // No report is made here. With a null unit on either side, as when there is no conversion and so
  // no page units, a margin of 0.1 simply passes as 0.1 paper units.
  if (!from || !to || ecvt_UnitsConvertByName(&value, from, &out, to, 1, nullptr) != 0) return value;
  return out;
}

// Four sides of at least two points each.
bool ValidSides(const Efga_CoordinateBlock *sides) {
  // Exactly four sides are needed, not at least four; a side that cannot be viewed as points
  // counts as invalid just like one with a single point.
  if (!sides || sides->count != 4 || !sides->parts) return false;
  for (int32_t k = 0; k < 4; ++k) {
    lower::PointView side;
    if (!lower::ViewPoints(sides->parts[k], side) || side.n < 2) return false;
  }
  return true;
}

// From the frame's map coordinates to the grid's: reprojected when the grid has a projection of
// its own, else scaled between units.
_exfr_XForm *GetFrameToGridFrameXForm(const Eant_GridTic &r, const char *mapUnits,
                                      const Eprj_ProParameters *mapProjection, Eerr_ErrorReport **err) {
  static const char *reporter = "GetFrameToGridFrameXForm";
  static constexpr const char *kGridUnits[] = {"meters", "feet", "dd", "dd"};
  // The unit type indexes the table directly, so it must already be 0 to 3 here; 2 and 3 both give
  // "dd".
  const char *gridUnits = kGridUnits[r.unitType];
  lower::CalleeReport inner;
  if (r.destProj) {
    PairPtr pair(lower::NewProjectionPair(mapProjection, r.destProj, &inner));
    // A pair that comes with a report is refused as well. The pair is freed when this function
    // returns, while the transformation made from it goes to the caller, who has to free it.
    if (!pair || inner)
      return lower::ReportChained(err, inner, reporter, 1, "Error initializing the projection pair"), nullptr;
    _exfr_XForm *xform = exfr_XFormCreateFromProjPairAndMapInfo(pair.get(), nullptr, mapUnits, gridUnits, &inner);
    if (!xform) lower::ReportChained(err, inner, reporter, 2, "Error creating projection pair transformation");
    return xform;
  }
  // Null map units skip this test and are left to the units transformation below, which then
  // decides whether it can be made.
  if (mapUnits && estr_Eqic(mapUnits, gridUnits)) {
    _exfr_XForm *unity = exfr_XFormCreateUnity();
    if (!unity) lower::Report(err, reporter, 4, "Error creating unity transformation");
    return unity;
  }
  _exfr_XForm *units = exfr_XFormCreateFromUnits(mapUnits, gridUnits, &inner);
  if (!units) lower::ReportChained(err, inner, reporter, 3, "Error creating units transformation");
  return units;
}

// ---- Naming of the children ----

struct FrameBox {
  double xmin, ymin, xmax, ymax;
};

bool LabelPolyElement(Eant_Element *element, int32_t counters[2], Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  BoxPtr box(eant_ElementBoundingBoxGet(element, nullptr, &inner));
  if (!box) return lower::ReportChained(err, inner, "LabelPolyElement", 1, "Error: LabelPolyElement:eant_ElementBoundingBoxGet"), false;
  const lower::PointView b(*box);
  const bool vertical = std::fabs(b.X(1) - b.X(0)) > std::fabs(b.Y(1) - b.Y(0));
  char name[64];
  std::snprintf(name, sizeof name, vertical ? "Full vertical grid segment %d" : "Full horizontal grid segment %d",
                static_cast<int>(++counters[vertical ? 0 : 1]));
  eant_ElementSetName(element, name, nullptr);
  return true;
}

// Names a label after the side of the frame it lies wholly beyond. The sides are tried in the
// order left, right, bottom, top and the first match wins, so a label off the lower left corner
// counts as left. One that lies beyond no side, or just touches the frame's limit, keeps the name
// it has, and that is no error.
bool LabelTextElement(Eant_Element *element, const FrameBox &frame, int32_t counters[4], Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  BoxPtr box(eant_ElementBoundingBoxGet(element, nullptr, &inner));
  if (!box) return lower::ReportChained(err, inner, "LabelTextElement", 1, "Error: LabelElement:eant_ElementBoundingBoxGet"), false;
  const lower::PointView b(*box);
  char name[64];
  if (frame.xmin > b.X(1))
    std::snprintf(name, sizeof name, "Left vertical label %d:0", static_cast<int>(++counters[0]));
  else if (b.X(0) > frame.xmax)
    std::snprintf(name, sizeof name, "Right vertical label 0:%d", static_cast<int>(++counters[1]));
  else if (frame.ymin > b.Y(1))
    std::snprintf(name, sizeof name, "Bottom horizontal label 0:%d", static_cast<int>(++counters[2]));
  else if (b.Y(0) > frame.ymax)
    std::snprintf(name, sizeof name, "Top horizontal label %d:0", static_cast<int>(++counters[3]));
  else
    return true;
  eant_ElementSetName(element, name, nullptr);
  return true;
}

void NameGridTicElements(Eant_Element *group, const FrameBox &frame, Eerr_ErrorReport **err) {
  static const char *reporter = "NameGridTicElements";
  // Relies on the order TakeChildren sets up: the polyline group first, the label group as its
  // next sibling. A grid that produced only one of the two ends here with code 1, which the entry
  // point prints but does not pass on.
  Eant_Element *lines = group ? group->child : nullptr;
  if (!lines || !lines->next)
    return lower::Report(err, reporter, 1, "NameGridTicElements: Error element or element child is null");
  lower::CalleeReport inner;
  // The counters start at -1 because the naming functions increment before they format: the first
  // label on the left becomes "Left vertical label 0:0", the second "Left vertical label 1:0".
  // Each side and each direction counts for itself.
  int32_t polyCounters[2] = {-1, -1}, textCounters[4] = {-1, -1, -1, -1};
  for (Eant_Element *e = lines->child; e; e = e->next)
    if (e->elmType == EANT_POLYLINE && !LabelPolyElement(e, polyCounters, &inner))
      return lower::ReportChained(err, inner, reporter, 2, "NameGridTicElements: Error in LabelElement");
  for (Eant_Element *e = lines->next->child; e; e = e->next)
    if (e->elmType == EANT_TEXT && !LabelTextElement(e, frame, textCounters, &inner))
      return lower::ReportChained(err, inner, reporter, 2, "NameGridTicElements: Error in LabelElement");
}

// ---- The generation ----

class Generation {
public:
  // The steps must run in the order Transforms, Describe, Render, Polylines, Labels, TakeChildren,
  // since each uses what earlier ones left in the members. A step that returns false has already
  // reported, and the rest must not run. The layer, the conversion and the record are borrowed,
  // the record by reference, so they have to outlive this object.
  Generation(Eant_AnnotationInfo *info, const Eant_GridTic &r, Eant_CoordSysConversion *conversion, double rotation)
      : info_(info), r_(r), conversion_(conversion), rotation_(rotation) {}

  bool Transforms(const char *mapUnits, const _exfr_XForm *layerToFrame, const _exfr_XForm *frameToLayer,
                  const _exfr_XForm *layerToPaper, const _exfr_XForm *paperToLayer,
                  const Eprj_ProParameters *mapProjection, Eerr_ErrorReport **err);
  bool Describe(Eerr_ErrorReport **err);
  bool Render(Eerr_ErrorReport **err);
  bool Polylines(Eerr_ErrorReport **err);
  bool Labels(Eerr_ErrorReport **err);
  Eant_Element *TakeChildren(Eerr_ErrorReport **err);
  const FrameBox &Frame() const { return frameBox_; }

private:
  // Null without a conversion; Convert then leaves lengths as they are.
  const char *PaperUnits() const { return conversion_ ? conversion_->pageUnits : nullptr; }
  const char *MapUnits() const { return conversion_ ? conversion_->mapUnits : nullptr; }
  double Paper(double length) const { return Convert(length, Text(r_.sizeUnits), PaperUnits()); }
  bool Scratch(double labelHeight, Eerr_ErrorReport **err);
  bool Group(ElementList &children, const char *name, ElementPtr &group, int32_t code, const char *message,
             Eerr_ErrorReport **err);

  Eant_AnnotationInfo *info_;
  const Eant_GridTic &r_;
  Eant_CoordSysConversion *conversion_;
  double rotation_;
  // The engine is given both directions: grid to paper and paper back to grid.
  lower::XFormPtr gridToPaper_, paperToGrid_;
  // Borrowed from the caller and set at the end of Transforms. Unlike the two transformations
  // above it is still needed after Render, to bring lines and labels back to the layer.
  const _exfr_XForm *paperToLayer_ = nullptr;
  lower::CoordBlockPtr paperFrame_;
  FrameBox frameBox_{0, 0, 0, 0};
  // The layer, its conversion and its text are declared in this order because members are
  // destroyed in reverse: when a step fails early, the text goes first and the layer last, as
  // Render does it on success.
  LayerPtr scratch_;
  ConversionPtr scratchConversion_;
  ElementPtr scratchText_;
  // Describe hands the address of this member to the engine along with the label box function, so
  // the object may not be moved or copied between Describe and Render.
  LabelBoxData boxData_{};
  InfoPtr description_;
  LinesPtr lines_;
  LabelsPtr labels_;
  ElementPtr polylineGroup_, labelGroup_;
};

bool Generation::Transforms(const char *mapUnits, const _exfr_XForm *layerToFrame, const _exfr_XForm *frameToLayer,
                            const _exfr_XForm *layerToPaper, const _exfr_XForm *paperToLayer,
                            const Eprj_ProParameters *mapProjection, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::XFormPtr frameToGrid(GetFrameToGridFrameXForm(r_, mapUnits, mapProjection, &inner));
  if (!frameToGrid)
    return lower::ReportChained(err, inner, kReporter, 5, "Error computing frame to grid frame transformation"), false;
  lower::XFormPtr gridToFrame(exfr_XFormInvert(frameToGrid.get(), nullptr, &inner));
  if (!gridToFrame)
    return lower::ReportChained(err, inner, kReporter, 6, "Error computing grid frame to frame transformation"), false;
  // The right operand of a composition is applied first: layer to frame, then frame to grid, gives
  // layer to grid. The compositions below follow the same pattern, so paper to grid runs paper,
  // layer, frame, grid, and grid to paper runs the same way back. Swapping two operands would
  // still compile and put the grid in the wrong place.
  lower::XFormPtr layerToGrid(exfr_XFormCompose(frameToGrid.get(), layerToFrame, nullptr, &inner));
  if (!layerToGrid)
    return lower::ReportChained(err, inner, kReporter, 7, "Error computing ant layer to grid frame transformation"), false;
  lower::XFormPtr gridToLayer(exfr_XFormCompose(frameToLayer, gridToFrame.get(), nullptr, &inner));
  if (!gridToLayer)
    return lower::ReportChained(err, inner, kReporter, 8, "Error computing grid frame to ant layer transformation"), false;
  paperToGrid_.reset(exfr_XFormCompose(layerToGrid.get(), paperToLayer, nullptr, &inner));
  if (!paperToGrid_)
    return lower::ReportChained(err, inner, kReporter, 9, "Error computing paper to grid frame transformation"), false;
  gridToPaper_.reset(exfr_XFormCompose(layerToPaper, gridToLayer.get(), nullptr, &inner));
  if (!gridToPaper_)
    return lower::ReportChained(err, inner, kReporter, 10, "Error computing grid frame to paper transformation"), false;
  // The sides are taken straight from layer to paper, so the record must hold them in layer
  // coordinates. The null target asks for a new block, which this object owns; the record's own
  // sides stay as they are.
  paperFrame_.reset(exfr_CoordBlockTransform(layerToPaper, r_.frameSides, nullptr, &inner));
  if (!paperFrame_ || inner)
    return lower::ReportChained(err, inner, kReporter, 11, "Error transforming frameSides to paper"), false;
  paperToLayer_ = paperToLayer;
  return true;
}

// Builds what the label box function measures with: a private layer covering the frame on paper, a
// style copied into it and one text element. The frame's bounds are worked out on the way, so
// Frame() is meaningful only after this has run.
bool Generation::Scratch(double labelHeight, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const auto fail = [&] {
    return lower::ReportChained(err, inner, kReporter, 12, "Error setting up the bBoxData text element"), false;
  };
  scratch_.reset(eant_AnnotationInfoCreate(eint_GetInit(), &inner));
  if (!scratch_) return fail();
  // A report left by a call that still gave a result is discarded, here and below, because the
  // last test of this function takes a leftover report for a failure of the text element.
  inner.Drop();
  lower::MatrixPtr corners(eant_GetBboxFromCoordBlock(paperFrame_.get(), nullptr, &inner));
  if (!corners) return fail();
  {
    const lower::PointView c(*corners);
    // Rows 0 and 2 are used as opposite corners, and sorting them makes the order in which they
    // come irrelevant: (5, 1) and (1, 4) give xmin 1, ymin 1, xmax 5, ymax 4.
    frameBox_ = {std::fmin(c.X(0), c.X(2)), std::fmin(c.Y(0), c.Y(2)), std::fmax(c.X(0), c.X(2)),
                 std::fmax(c.Y(0), c.Y(2))};
  }
  // The box is optional: when it cannot be made, the scratch layer goes without one and the report
  // is dropped.
  BoxPtr box(eant_GetBoundingBox(corners.get(), nullptr, nullptr, nullptr, nullptr, &inner));
  if (box) eant_SetAntBoundingBox(scratch_.get(), box.get(), nullptr);
  inner.Drop();
  eant_GetFakeEevgDrawing(scratch_.get(), nullptr, nullptr);
  if (!scratch_->styleLib) scratch_->styleLib = eant_StyleLibraryCreateDefault(nullptr, nullptr);
  if (!scratch_->styleLib || !info_ || !info_->styleLib) return fail();
  // The style may get another number in the scratch library, so the measuring text must use the
  // number returned here and not the record's, which belongs to the layer's library.
  int32_t style = eant_TextStyleCopyBetweenLibraries(r_.labelTextStyle, info_->styleLib, scratch_->styleLib, 1, &inner);
  inner.Drop();
  if (style < 0) style = 0; // no style to copy (a grid without labels): the scratch library's default
  // Paper units stand on both the map and the page side, so the engine's paper coordinates can be
  // given to the text without any scaling.
  scratchConversion_.reset(
      eant_CoordSysConversionSetValues(nullptr, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, PaperUnits(), PaperUnits(), &inner));
  if (!scratchConversion_) return fail();
  scratchConversion_->fakeDrawing = scratch_->fakeDrawing;
  // Map coordinates of the scratch layer are paper coordinates, hence the name for the map
  // constant.
  const int paper = static_cast<int>(EEVG_MAP);
  // Height and style are fixed here for the whole run; the label box function later replaces only
  // origin, angle, alignment and string. The string and the position given now are therefore never
  // measured.
  scratchText_.reset(eant_TextElementSetValues(
      scratch_.get(), nullptr, scratchConversion_.get(), &inner, EANT_ELEMKEY_SCALEUNITS, paper, PaperUnits(),
      EANT_ELEMKEY_POSITIONUNITS, paper, PaperUnits(), EANT_ELEMKEY_TEXTSTYLE, static_cast<int>(style),
      EANT_ELEMKEY_TEXTORIGIN, 0.0, 0.0, EANT_ELEMKEY_TEXTSCALE, labelHeight, EANT_ELEMKEY_TEXTORIENTATION, 0.0,
      EANT_ELEMKEY_TEXTALIGNMENT, 0, 2, EANT_ELEMKEY_TEXT, 0, "Dummy Text", EANT_ELEMKEY_END));
  if (!scratchText_ || inner) return fail();
  boxData_ = {scratch_.get(), scratchText_.get(), style, scratchConversion_.get(), 0.0};
  return true;
}

bool Generation::Describe(Eerr_ErrorReport **err) {
  // Ends up as the label height in paper units, for measuring only; Labels gives the final texts
  // the record's own size and units. Without size units the number is taken as it stands, and a
  // value that is not above zero, NaN included, becomes 1 below.
  double labelHeight = r_.labelSize;
  if (r_.labelSizeUnits) {
    const char *units = Text(r_.labelSizeUnits->units);
    // A height in map units depends on the map scale, so it has to go through the conversion; a
    // plain change of units would give the size on the ground instead of the size on paper.
    if (r_.labelSizeUnits->coordSys == EEVG_MAP) {
      double unused = 0;
      eant_GridTicConvertMapToPaperScale(conversion_, 0, r_.labelSize, &unused, &labelHeight, PaperUnits());
    } else {
      labelHeight = Convert(r_.labelSize, units, PaperUnits());
    }
  }
  // A grid without label sizes draws no tick labels; its measuring text still needs a height.
  if (!(labelHeight > 0)) labelHeight = 1;
  if (!Scratch(labelHeight, err)) return false;
  lower::CalleeReport inner;
  const int32_t allSides = epmg_GetBooleanPreference("annotation", "label_all_gridtics", 0, &inner);
  inner.Drop();
  // The settings travel as key and value pairs in a variable argument list, where nothing is
  // converted to the type the callee reads. That is why integers and pointers are cast explicitly,
  // lengths must be doubles, and the end key has to close the list.
  description_.reset(egrt_InfoSet(nullptr, &inner, EGRT_INFO_DRAWNEATLINE, static_cast<int>(r_.neatLineFlag),
                                  EGRT_INFO_NEATLINEOFFSET, Paper(r_.neatLineMargin), EGRT_INFO_LABELOFFSET,
                                  Paper(r_.labelMargin), EGRT_INFO_ALLSIDES, static_cast<int>(allSides),
                                  EGRT_INFO_SPARE, 0, EGRT_INFO_LABELBBOXFUNC, &eant_GridTicComputeLabelBbox,
                                  static_cast<void *>(&boxData_), EGRT_INFO_END));
  if (!description_ || inner) return lower::ReportChained(err, inner, kReporter, 13, "Error setting up the gridInfo"), false;
  // The record holds label rotations in degrees and the axes take radians: 90 becomes about
  // 1.5708.
  const auto radians = [](double degrees) { return Convert(degrees, "degrees", "radians"); };
  // Axis 0 is the horizontal one and takes its label angles in the order top, bottom. Tick lengths
  // are changed to paper units, but start position and spacing are passed unchanged, as they are
  // values of the grid and not lengths on paper.
  if (egrt_AxisSet(description_.get(), 0, &inner, EGRT_AXIS_FULLGRID, static_cast<int>(r_.horizFullGrid),
                   EGRT_AXIS_OUTSIDETICLENGTH, Paper(r_.horizLengthOutside), EGRT_AXIS_INSIDETICLENGTH,
                   Paper(r_.horizLengthInside), EGRT_AXIS_CROSSTICLENGTH, Paper(r_.horizLengthIntersect),
                   EGRT_AXIS_REGULARVALUES, static_cast<int>(r_.horizNumberOfTics), r_.horizStartPos, r_.horizSpacing,
                   static_cast<const char *>(nullptr), EGRT_AXIS_LABELS, r_.horizLabels, EGRT_AXIS_INTERNALLABELS,
                   static_cast<int>(r_.horizInternalLabelCount), r_.horizInternalLabelParameter,
                   EGRT_AXIS_LABELANGLES, radians(r_.horizTopLabelRotation), radians(r_.horizBottomLabelRotation),
                   EGRT_AXIS_END) != 0)
    return lower::ReportChained(err, inner, kReporter, 14, "Error setting up the horizontal axis"), false;
  // Axis 1 is the vertical one; its label angles come in the order left, right.
  if (egrt_AxisSet(description_.get(), 1, &inner, EGRT_AXIS_FULLGRID, static_cast<int>(r_.vertFullGrid),
                   EGRT_AXIS_OUTSIDETICLENGTH, Paper(r_.vertLengthOutside), EGRT_AXIS_INSIDETICLENGTH,
                   Paper(r_.vertLengthInside), EGRT_AXIS_CROSSTICLENGTH, Paper(r_.vertLengthIntersect),
                   EGRT_AXIS_REGULARVALUES, static_cast<int>(r_.vertNumberOfTics), r_.vertStartPos, r_.vertSpacing,
                   static_cast<const char *>(nullptr), EGRT_AXIS_LABELS, r_.vertLabels, EGRT_AXIS_INTERNALLABELS,
                   static_cast<int>(r_.vertInternalLabelCount), r_.vertInternalLabelParameter,
                   EGRT_AXIS_LABELANGLES, radians(r_.vertLeftLabelRotation), radians(r_.vertRightLabelRotation),
                   EGRT_AXIS_END) != 0)
    return lower::ReportChained(err, inner, kReporter, 15, "Error setting up the vertical axis"), false;
  return true;
}

bool Generation::Render(Eerr_ErrorReport **err) {
  // One point expressed in paper units, about 0.014 when the page is in inches. If the units
  // cannot be converted the tolerance is 1 paper unit.
  const double tolerance = Convert(1, "points", PaperUnits());
  lower::CalleeReport inner;
  Edlm_List *labels = nullptr;
  lines_.reset(egrt_GridTicsRender(paperFrame_.get(), gridToPaper_.get(), paperToGrid_.get(), description_.get(),
                                   tolerance, &labels, &inner));
  // Taken over before the lines are checked, so that a label list handed out by a failed rendering
  // is freed too.
  labels_.reset(labels);
  if (!lines_) return lower::ReportChained(err, inner, kReporter, 16, "Error creating the grid ticks"), false;
  inner.Drop();
  // The scratch layer and the transforms have served.
  description_.reset();
  // The text goes before the conversion and the layer it was made with. boxData_ still holds the
  // old addresses afterwards, so the label box function must not be called past this point.
  scratchText_.reset();
  scratchConversion_.reset();
  scratch_.reset();
  paperFrame_.reset();
  gridToPaper_.reset();
  paperToGrid_.reset();
  return true;
}

bool Generation::Group(ElementList &children, const char *name, ElementPtr &group, int32_t code, const char *message,
                       Eerr_ErrorReport **err) {
  // Nothing to group is a success: the group stays null, and TakeChildren sorts out which of the
  // two exist.
  if (!children.head) return true;
  // The group is made first and then given the children, so that a failure after they are taken
  // leaves them with a group this call frees, never with one the factory freed.
  lower::CalleeReport inner;
  group.reset(eant_GroupElementSetValues(info_, nullptr, conversion_, &inner, EANT_ELEMKEY_NAME, name,
                                         EANT_ELEMKEY_END));
  if (!group || inner) return lower::ReportChained(err, inner, kReporter, code, "%s", message), false;
  eant_GroupElementSetValues(info_, group.get(), conversion_, &inner, EANT_ELEMKEY_CHILDREN, children.head,
                             EANT_ELEMKEY_END);
  // The parent pointer shows whether the group really took the children, even if the call reported
  // an error. Only then does the list let go of them: releasing earlier would leak them, and
  // keeping them after the transfer would give them two owners.
  if (children.head->parent == group.get()) children.Release(); // the group holds them now
  if (inner) return lower::ReportChained(err, inner, kReporter, code, "%s", message), false;
  return true;
}

bool Generation::Polylines(Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(lines_.get(), &inner);
  if (count < 0) return lower::ReportChained(err, inner, kReporter, 17, "Error counting the number of polylines"), false;
  ElementList polylines;
  const int map = static_cast<int>(EEVG_MAP);
  for (int32_t i = 0; i < count; ++i) {
    Efga_CoordinateBlock *block = nullptr;
    if (!edlm_Element(lines_.get(), i, &block, &inner) || !block)
      return lower::ReportChained(err, inner, kReporter, 18, "Error getting polyline from list"), false;
    // Source and target are the same block, so the list itself now holds layer coordinates.
    // Transforming a block a second time would displace it; the list is dropped once the elements
    // are made.
    if (!exfr_CoordBlockTransform(paperToLayer_, block, block, &inner) || inner)
      return lower::ReportChained(err, inner, kReporter, 19, "Error transforming polyline coords from paper to annotation"),
             false;
    Eant_Element *polyline = eant_PolylineElementSetValues(
        info_, nullptr, conversion_, &inner, EANT_ELEMKEY_NAME, "Polyline", EANT_ELEMKEY_SCALEUNITS, map, MapUnits(),
        EANT_ELEMKEY_POSITIONUNITS, map, MapUnits(), EANT_ELEMKEY_LINESTYLE, static_cast<int>(r_.neatLineStyle),
        EANT_ELEMKEY_POLYLINECOORDS, 0, block, EANT_ELEMKEY_END);
    if (!polyline || inner) {
      // The factory can return an element together with a report. It is not in the list yet, so it
      // has to be freed here; those already appended stay with the list.
      if (polyline) eant_ElementFreeElement(&polyline);
      return lower::ReportChained(err, inner, kReporter, 20, "Error creating polyline element"), false;
    }
    polylines.Append(polyline);
  }
  lines_.reset();
  return Group(polylines, "Polyline Group", polylineGroup_, 21, "Error creating polyline group", err);
}

bool Generation::Labels(Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(labels_.get(), &inner);
  if (count < 0) return lower::ReportChained(err, inner, kReporter, 22, "Error counting the number of labels"), false;
  // One point, reused for each label: the view writes the paper position into it, the
  // transformation overwrites it in place, and the same view reads the layer position back.
  lower::MatrixPtr point(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!point) return lower::ReportChained(err, inner, kReporter, 23, "Error creating labelMatrix"), false;
  const lower::PointView at(*point);
  ElementList texts;
  for (int32_t i = 0; i < count; ++i) {
    Egrt_Label *label = nullptr;
    if (!edlm_Element(labels_.get(), i, &label, &inner) || !label)
      return lower::ReportChained(err, inner, kReporter, 24, "Error getting label from list"), false;
    at.Set(0, label->x, label->y);
    if (!exfr_Transform(paperToLayer_, point.get(), point.get(), &inner))
      return lower::ReportChained(err, inner, kReporter, 25, "Error creating label element"), false;
    // Size and position use different units: the size stays in the record's label units, while the
    // origin is in map units. As soon as there is one label, labelSizeUnits must not be null. The
    // rotation is added to the engine's angle, so a label at angle 0 comes out turned by exactly
    // the grid's rotation.
    Eant_Element *text = eant_TextElementSetValues(
        info_, nullptr, conversion_, &inner, EANT_ELEMKEY_SCALEUNITS, static_cast<int>(r_.labelSizeUnits->coordSys),
        Text(r_.labelSizeUnits->units), EANT_ELEMKEY_POSITIONUNITS, static_cast<int>(EEVG_MAP), MapUnits(),
        EANT_ELEMKEY_TEXTSTYLE, static_cast<int>(r_.labelTextStyle), EANT_ELEMKEY_TEXTORIGIN, at.X(0), at.Y(0),
        EANT_ELEMKEY_TEXTSCALE, r_.labelSize, EANT_ELEMKEY_TEXTORIENTATION, label->angle + rotation_,
        EANT_ELEMKEY_TEXTALIGNMENT, static_cast<int>(label->xAlign), static_cast<int>(label->yAlign),
        EANT_ELEMKEY_TEXT, 0, label->text, EANT_ELEMKEY_END);
    if (!text || inner) {
      if (text) eant_ElementFreeElement(&text);
      return lower::ReportChained(err, inner, kReporter, 25, "Error creating label element"), false;
    }
    texts.Append(text);
  }
  labels_.reset();
  return Group(texts, "Label Group", labelGroup_, 26, "Error creating label group", err);
}

// Gives up ownership of the groups: the polyline group first with the label group linked after it,
// or whichever one exists. In the label-only case the first line has already emptied labelGroup_,
// so it is not linked to itself. Null means that neither group was made, which the entry point
// reports as code 28.
Eant_Element *Generation::TakeChildren(Eerr_ErrorReport **) {
  Eant_Element *first = polylineGroup_ ? polylineGroup_.release() : labelGroup_.release();
  if (first && labelGroup_) ellm_Add(first, ELLM_AFTER, labelGroup_.release());
  return first;
}

} // namespace

extern "C" {

Evec_Bbox *eant_GridTicComputeLabelBbox(const Egrt_Label *label, void *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicComputeLabelBbox";
  lower::Clear(err);
  auto *box = static_cast<LabelBoxData *>(data);
  if (!label || !box || !box->text)
    return lower::Report(err, reporter, 1, "Error setting up the label for calculating the bounding box"), nullptr;
  lower::CalleeReport inner;
  // Passing the existing text makes this an update of that element, so one element serves for
  // measuring all labels. Size and style are not among the keys and remain as Scratch set them.
  Eant_Element *text = eant_TextElementSetValues(
      box->info, box->text, box->conversion, &inner, EANT_ELEMKEY_TEXTORIGIN, label->x, label->y,
      EANT_ELEMKEY_TEXTORIENTATION, label->angle + box->angleOffset, EANT_ELEMKEY_TEXTALIGNMENT,
      static_cast<int>(label->xAlign), static_cast<int>(label->yAlign), EANT_ELEMKEY_TEXT, 0,
      label->text ? label->text : "", EANT_ELEMKEY_END);
  if (!text || inner)
    return lower::ReportChained(err, inner, reporter, 1, "Error setting up the label for calculating the bounding box"),
           nullptr;
  // The next label is measured with the element returned here.
  box->text = text;
  Evec_Bbox *out = eant_ElementBoundingBoxGet(text, nullptr, &inner);
  if (!out) lower::ReportChained(err, inner, reporter, 2, "Error getting the bounding box of the label");
  return out;
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicGroupElementGenerateRotatedGridTic(Eant_Element *element, Eant_AnnotationInfo *info,
                                                    Eant_CoordSysConversion *conversion, const char *mapUnits,
                                                    const _exfr_XForm *layerToFrame,
                                                    const _exfr_XForm *frameToLayer,
                                                    const _exfr_XForm *layerToPaper,
                                                    const _exfr_XForm *paperToLayer,
                                                    const Eprj_ProParameters *mapProjection, double rotation,
                                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Eant_GridTic *record = taviron::eant::gridtic::GenerationRecord(kReporter, element, mapProjection, err);
  // The check was given the caller's report, so there is nothing to add to it here.
  if (!record) return;
  const Eant_GridTic &r = *record;
  // Labels (tick labels and the short texts of internal labels) are sized in labelSizeUnits; the
  // neat line and the frame polygon need four sides of two points at least.
  const bool labels = HasLabelText(r.horizLabels) || HasLabelText(r.vertLabels) || r.horizInternalLabelCount != 0 ||
                      r.vertInternalLabelCount != 0;
  if (!HasGenerationData(r, labels) || !ValidSides(r.frameSides))
    return lower::Report(err, kReporter, 4, "Insufficient data in gridTic definition");
  // The rotation goes into every label's angle.
  if (!std::isfinite(rotation)) return lower::Report(err, kReporter, 4, "The grid's rotation is not a finite number");
  Generation generation(info, r, conversion, rotation);
  // The chain stops at the first step that fails, and what the steps made so far is freed with the
  // local object. The new children are put into the element only further down, once all steps have
  // succeeded.
  if (!generation.Transforms(mapUnits, layerToFrame, frameToLayer, layerToPaper, paperToLayer, mapProjection, err) ||
      !generation.Describe(err) || !generation.Render(err) || !generation.Polylines(err) || !generation.Labels(err))
    return;
  Eant_Element *children = generation.TakeChildren(err);
  if (!children)
    return lower::Report(err, kReporter, 28, "No elements created.  Was no neatline or grid/ticks specified?");
  if (!taviron::eant::gridtic::ReplaceChildren(kReporter, 27, "Error adding children to grid tick group", element,
                                               info, conversion, children, err))
    return;
  // Naming uses a report of its own: by now the children are in place, so a failure is only
  // printed and the caller still sees a successful generation.
  lower::CalleeReport naming;
  NameGridTicElements(element, generation.Frame(), &naming);
  if (naming) eerr_PrintErrorReport(naming.Get(), 1, nullptr);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
