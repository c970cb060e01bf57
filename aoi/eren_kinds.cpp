// The element types that can be burnt into a raster window, each with its registration: how it is
// found drawable and which shape of the window it fills.
#include <cstdint>
#include <cmath>

#include "eant_element.h"
#include "eant_shape.h"
#include "eant_symbol.h"
#include "eant_vertex.h"
#include "eevg.h"
#include "eren.h"
#include "eren_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::aoi::BurnFunctions;
using taviron::aoi::kBurnKinds;

namespace {

constexpr const char *kReporter = "eren_RenderElement";

bool InMap(const Eant_CoordDefinition *units) { return units && units->coordSys == EEVG_MAP; }
bool PositionInMap(const Eant_Element *e) { return InMap(e->positionUnits); }
bool PlacedInMap(const Eant_Element *e) { return InMap(e->positionUnits) && InMap(e->scaleUnits); }

using CoordPtr = lower::Owned<Eevg_Coord, eevg_CoordFree>;

// An element drawn as the filled shape of its coordinate block (Get gives the block).
template <auto Get, int32_t kMode, int32_t kGetCode, int32_t kRenderCode> struct BlockKind {
  static bool Render(Eant_Element *e, _exfr_XForm *transform, Eant_CoordSysConversion *conversion, double value,
                     Egda_BaseData *window, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    lower::CoordBlockPtr block(Get(e, transform, conversion, nullptr, &inner));
    if (!block) {
      lower::ReportChained(err, inner, kReporter, kGetCode, "Error getting coordinate block");
      return false;
    }
    if (eren_RenderCoordBlock(kMode, block.get(), value, window, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, kRenderCode, "Error rendering coordinate block");
      return false;
    }
    return true;
  }
};

struct PointKind : BlockKind<eant_GetPointMapVectorData, EREN_POINTS, 722, 726> {
  static constexpr int32_t kCode = EANT_POINT;
  static bool Renderable(const Eant_Element *e) { return PositionInMap(e); }
};
struct PolygonKind : BlockKind<eant_GetPolygonMapVectorData, EREN_POLYGON, 731, 735> {
  static constexpr int32_t kCode = EANT_POLYGON;
  static bool Renderable(const Eant_Element *e) { return PositionInMap(e); }
};
struct PolylineKind : BlockKind<eant_GetPolylineMapVectorData, EREN_POLYLINE, 740, 744> {
  static constexpr int32_t kCode = EANT_POLYLINE;
  static bool Renderable(const Eant_Element *e) { return PositionInMap(e); }
};
struct RectangleKind : BlockKind<eant_RectangleGetVectorData, EREN_POLYGON, 749, 753> {
  static constexpr int32_t kCode = EANT_RECTANGLE;
  static bool Renderable(const Eant_Element *e) { return PlacedInMap(e); }
};

struct SymbolKind {
  static constexpr int32_t kCode = EANT_SYMBOL;
  static bool Renderable(const Eant_Element *e) { return PositionInMap(e); }
  static bool Render(Eant_Element *e, _exfr_XForm *transform, Eant_CoordSysConversion *conversion, double value,
                     Egda_BaseData *window, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    double orientation = 0, scale = 0;
    CoordPtr at(eant_GetSymbolMapLocationData(e, transform, conversion, &orientation, &scale, &inner));
    if (!at) {
      lower::ReportChained(err, inner, kReporter, 713, "Error getting symbol coordinates");
      return false;
    }
    if (eren_RenderPixel(at->x, at->y, value, window, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 717, "Error rendering ellipse");
      return false;
    }
    return true;
  }
};

// An ellipse or arc: its map placement (centre, rotation and semi-axes, in window pixels), then the
// kind's Draw. The getters give the rotation of the placement's second axis in the pixel frame
// (rows downward); the writers take the first axis's, counter-clockwise with rows upward. Through
// a transform that turns the map over (north up: rows grow southward) that is pi minus the
// getter's; otherwise its negation.
struct Placement {
  CoordPtr centre;
  double rotation = 0, a = 0, b = 0;
  bool mirrored = false; // the transform does not turn the map over: angles run the other way
};
template <class Kind> struct PlacedKind {
  static bool Renderable(const Eant_Element *e) { return PlacedInMap(e); }
  static bool Render(Eant_Element *e, _exfr_XForm *transform, Eant_CoordSysConversion *conversion, double value,
                     Egda_BaseData *window, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    Placement p;
    p.centre.reset(Kind::Get(e, transform, conversion, &p.rotation, &p.a, &p.b, &inner));
    if (!p.centre) {
      lower::ReportChained(err, inner, kReporter, Kind::kGetCode, Kind::kGetMessage);
      return false;
    }
    double k[6];
    const bool turnsOver = !exfr_XFormAffineExtractIfPresent(transform, k, nullptr) || k[0] * k[4] - k[1] * k[3] < 0;
    p.rotation = turnsOver ? M_PI - p.rotation : -p.rotation;
    p.mirrored = !turnsOver;
    return Kind::Draw(e, p, value, window, err);
  }
};

struct EllipseKind : PlacedKind<EllipseKind> {
  static constexpr int32_t kCode = EANT_ELLIPSE, kGetCode = 772;
  static constexpr const char *kGetMessage = "Error getting ellipse coordinates";
  static constexpr auto &Get = eant_GetEllipseMapLocationData;
  static bool Draw(Eant_Element *, const Placement &p, double value, Egda_BaseData *window, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    if (eren_RenderEllipse(p.centre->x, p.centre->y, p.a, p.b, p.rotation, value, window, &inner) == 0) return true;
    lower::ReportChained(err, inner, kReporter, 776, "Error rendering ellipse");
    return false;
  }
};

// An arc is always filled as the wedge between its angles, whatever its type.
struct ArcKind : PlacedKind<ArcKind> {
  static constexpr int32_t kCode = EANT_ARC, kGetCode = 758;
  static constexpr const char *kGetMessage = "Error getting arc coordinates";
  static constexpr auto &Get = eant_GetArcMapLocationData;
  static bool Draw(Eant_Element *e, const Placement &p, double value, Egda_BaseData *window, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    double start = 0, end = 0;
    int32_t type = 0;
    if (eant_GetArcAnglesAndType(e, &start, &end, &type, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 762, "Error getting angles for arc");
      return false;
    }
    // Angles are counted counter-clockwise from the arc's first axis on the map; where the window
    // shows the map mirrored they run clockwise, and the wedge from start to end is the wedge from
    // -end to -start.
    if (p.mirrored) {
      const double first = -end;
      end = -start;
      start = first;
    }
    if (eren_RenderWedge(p.centre->x, p.centre->y, p.a, p.b, p.rotation, start, end, value, window, &inner) == 0)
      return true;
    lower::ReportChained(err, inner, kReporter, 767, "Error rendering ellipse");
    return false;
  }
};

// A group burns its drawable children with its own value.
struct GroupKind {
  static constexpr int32_t kCode = EANT_GROUP;
  static bool Renderable(const Eant_Element *) { return true; }
  static bool Render(Eant_Element *e, _exfr_XForm *transform, Eant_CoordSysConversion *conversion, double value,
                     Egda_BaseData *window, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    if (eren_RenderElementList(e->child, transform, conversion, nullptr, &value, 0, window, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 781, "Error rendering group");
      return false;
    }
    return true;
  }
};

const lower::RegisterKind<BurnFunctions, PointKind> kPoint{kBurnKinds, "point"};
const lower::RegisterKind<BurnFunctions, PolygonKind> kPolygon{kBurnKinds, "polygon"};
const lower::RegisterKind<BurnFunctions, PolylineKind> kPolyline{kBurnKinds, "polyline"};
const lower::RegisterKind<BurnFunctions, RectangleKind> kRectangle{kBurnKinds, "rectangle"};
const lower::RegisterKind<BurnFunctions, SymbolKind> kSymbol{kBurnKinds, "symbol"};
const lower::RegisterKind<BurnFunctions, EllipseKind> kEllipse{kBurnKinds, "ellipse"};
const lower::RegisterKind<BurnFunctions, ArcKind> kArc{kBurnKinds, "arc"};
const lower::RegisterKind<BurnFunctions, GroupKind> kGroup{kBurnKinds, "group"};

} // namespace
