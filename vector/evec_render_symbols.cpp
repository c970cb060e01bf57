// Label symbols drawn from a prepared drawing: the rings of a symbol's definition with their
// renderer styles and the transform steps that do not depend on the point, made once, then placed
// at every point with the floating-point steps of the full drawing (see SymbolDrawings).
#include <cstring>
#include <utility>

#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eant_vertex.h"
#include "egda_pixel.h"
#include "egda_points.h"
#include "emsc.h"
#include "estr.h"
#include "evec_symbology_internal.h"
#include "internal.h"
#include "owned_records.h"

namespace taviron::vec {
namespace {

using lower::Affine;

// Attempts to prepare one element in a run: the first drawings in full may still move its scale
// (its units are settled by the first drawing).
constexpr int32_t kAttempts = 3;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char *Named(const Eant_CharStr &text) { return text.count > 0 && text.data && *text.data ? text.data : nullptr; }

// Whether carrying a position in these units into the conversion's map units leaves it as it is,
// whatever its value: map units of the same name, or a name missing on either side.
bool PositionsKept(const Eant_CoordDefinition *units, const Eant_CoordSysConversion *conversion) {
  if (!units || units->coordSys != EEVG_MAP) return false;
  const char *from = Named(units->units);
  const char *to = conversion->mapUnits && *conversion->mapUnits ? conversion->mapUnits : nullptr;
  return !from || !to || estr_Eqic(from, to);
}

// The coordinate blocks the renderer is given: every part 2 x N f64.
bool PlainRings(const Efga_CoordinateBlock *block) {
  if (!block || block->count < 0 || (block->count > 0 && !block->parts)) return false;
  for (int32_t i = 0; i < block->count; ++i) {
    const Egda_BaseData *part = block->parts[i];
    if (part && (part->pixelType != EGDA_TYPE_F64 || part->rows != 2 || part->columns < 0 || !part->origin))
      return false;
  }
  return true;
}

// The conversion as drawing an annotation info sets it up while it draws: its map transform the
// given one and its reference coordinate the centre of the layer's box.
class AsInRender {
public:
  AsInRender(const Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, _exfr_XForm *transform)
      : conversion_(conversion), transform_(conversion->mapTransform) {
    conversion->mapTransform = transform;
    const Eant_AntHeader *header = info->antHead;
    const Egda_BaseData *box = header ? header->bBox : nullptr;
    if (!box || box->rows != 2 || box->columns != 4 || box->pixelType != EGDA_TYPE_F64 || !box->origin) return;
    Eevg_Coord *centre = eevg_CoordCreate(nullptr);
    if (!centre) {
      ok_ = false;
      return;
    }
    centre->x = centre->y = 0;
    for (int32_t c = 0; c < 4; ++c) {
      centre->x += lower::At<double>(*box, 0, c) / 4;
      centre->y += lower::At<double>(*box, 1, c) / 4;
    }
    reference_ = std::exchange(conversion->referenceCoord, centre);
    made_ = true;
  }
  ~AsInRender() {
    conversion_->mapTransform = transform_;
    if (!made_) return;
    eevg_CoordFree(&conversion_->referenceCoord);
    conversion_->referenceCoord = reference_;
  }
  AsInRender(const AsInRender &) = delete;
  AsInRender &operator=(const AsInRender &) = delete;
  bool Ok() const { return ok_; }

private:
  Eant_CoordSysConversion *conversion_;
  _exfr_XForm *transform_;
  Eevg_Coord *reference_ = nullptr;
  bool made_ = false;
  bool ok_ = true;
};

// The single affine step (or none) of a transform made by the caller; false when it holds more.
bool OneStep(_exfr_XForm *made, lower::CalleeReport &inner, Affine &step, bool &present) {
  const lower::XFormPtr xform(made);
  if (!xform || inner) return false;
  const int32_t steps = lower::XFormAffineStep(xform.get(), step);
  present = steps == 1;
  return steps >= 0;
}

} // namespace

// One polygon of the definition: its rings as stored, the same rings placed at the current point,
// the steps of its own transform and units, and its renderer style.
struct SymbolDrawings::Ring {
  lower::CoordBlockPtr stored;
  lower::CoordBlockPtr placed;
  Affine own{};
  bool hasOwn = false;
  lower::Owned<Eevg_FillStyle, eevg_FillStyleFree> style;
};

// A symbol element prepared for one state: what it was prepared with (checked at every point) and
// its drawing.
struct SymbolDrawings::Prepared {
  Eant_Element *element = nullptr;
  int32_t attempts = 0;
  bool usable = false;
  // The state.
  Eant_AnnotationInfo *info = nullptr;
  _exfr_XForm *transform = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  Eevg_Drawing *drawing = nullptr;
  const Eant_SymbolLibrary *symbols = nullptr;
  const Eant_StyleLibrary *styles = nullptr;
  const Eant_CoordDefinition *positionUnits = nullptr, *scaleUnits = nullptr;
  const Efga_Polynomial *xformMatrix = nullptr;
  const char *mapUnits = nullptr;
  const _exfr_XForm *mapTransform = nullptr;
  const Eevg_Coord *referenceCoord = nullptr;
  double scale = 0, orientation = 0;
  int32_t symbolData = 0, colorOverrideFlag = 0, overrideColor = 0;
  // The drawing: the placement's linear part (its constants are the point), the steps after it
  // (the element's transform and the caller's), the override colour and the rings in order.
  Affine placement{};
  Affine after{};
  bool hasAfter = false;
  bool overrides = false;
  Eevg_Color colour{};
  std::vector<Ring> rings;

  bool Matches(Eant_Element *e, Eant_AnnotationInfo *i, _exfr_XForm *t, Eant_CoordSysConversion *c,
               Eevg_Drawing *d) const {
    const auto *symbol = static_cast<const Eant_Symbol *>(e->info);
    return usable && i == info && t == transform && c == conversion && d == drawing && symbol && symbol->center &&
           e->elmType == EANT_SYMBOL && !e->next && !i->criteria && i->symbolLib == symbols &&
           i->styleLib == styles && e->positionUnits == positionUnits && e->scaleUnits == scaleUnits &&
           e->xformMatrix == xformMatrix && c->mapUnits == mapUnits && c->mapTransform == mapTransform &&
           c->referenceCoord == referenceCoord && SameBits(symbol->scale, scale) &&
           SameBits(symbol->orientation, orientation) && symbol->symbolData == symbolData &&
           symbol->colorOverrideFlag == colorOverrideFlag && symbol->overrideColor == overrideColor;
  }
};

// The merged steps of a polygon at a point mapping its rings, as transforming its coordinate
// block does (no step: the values copied).
struct SymbolDrawings::Placed {
  static void Rings(const Ring &ring, const lower::AffineChain &steps) {
    const Efga_CoordinateBlock &from = *ring.stored, &to = *ring.placed;
    for (int32_t i = 0; i < from.count; ++i) {
      if (!from.parts[i]) continue;
      const lower::PointView source(*from.parts[i]), target(*to.parts[i]);
      for (int32_t k = 0; k < source.n; ++k) {
        double x = source.X(k), y = source.Y(k);
        if (steps.present) lower::AffineMap(steps.step, x, y, x, y);
        target.Set(k, x, y);
      }
    }
  }
};

SymbolDrawings::SymbolDrawings() = default;
SymbolDrawings::~SymbolDrawings() = default;

SymbolDrawings::Outcome SymbolDrawings::Draw(Eant_Element *element, Eant_AnnotationInfo *info, double x, double y,
                                             _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                                             Eevg_Drawing *drawing, Eerr_ErrorReport **err) {
  Prepared *prepared = nullptr;
  for (Prepared &p : prepared_)
    if (p.element == element) prepared = &p;
  if (!prepared || !info || !conversion || !prepared->Matches(element, info, transform, conversion, drawing))
    return Outcome::NotPrepared;
  // Setting the centre: the info borrows the element, the scale and orientation read back are the
  // ones held (checked when prepared), the transform stays the identity, the centre is the point.
  info->elements = element;
  Eevg_Coord *centre = static_cast<Eant_Symbol *>(element->info)->center;
  centre->x = x;
  centre->y = y;
  // The placement at the point, then the steps after it, as the symbol's transform is composed.
  const Affine &linear = prepared->placement;
  lower::AffineChain placed;
  placed.Add({linear[0], linear[1], x, linear[3], linear[4], y});
  if (prepared->hasAfter) placed.Add(prepared->after);
  if (prepared->overrides) eevg_ColorOverride(drawing, &prepared->colour, nullptr);
  Outcome outcome = Outcome::Drawn;
  for (const Ring &ring : prepared->rings) {
    // Each polygon's own steps first, then the symbol's.
    lower::AffineChain steps;
    if (ring.hasOwn) steps.Add(ring.own);
    if (placed.present) steps.Add(placed.step);
    Placed::Rings(ring, steps);
    lower::CalleeReport inner;
    eevg_DrawPolygon(drawing, ring.style.get(), ring.placed.get(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, "eant_PolygonElementRender", 6, "Error returned by eevg_DrawPolygon");
      outcome = Outcome::Failed;
      break;
    }
  }
  if (prepared->overrides) eevg_ColorOverride(drawing, nullptr, nullptr);
  return outcome;
}

void SymbolDrawings::Prepare(Eant_Element *element, Eant_AnnotationInfo *info, double x, double y,
                             _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing) {
  if (!element || !info || !conversion) return;
  Prepared *slot = nullptr;
  for (Prepared &p : prepared_)
    if (p.element == element) slot = &p;
  if (!slot) {
    prepared_.emplace_back();
    slot = &prepared_.back();
    slot->element = element;
  }
  if (slot->Matches(element, info, transform, conversion, drawing) || slot->attempts >= kAttempts) return;
  Prepared fresh;
  fresh.element = element;
  fresh.attempts = slot->attempts + 1;
  fresh.usable = Build(fresh, element, info, x, y, transform, conversion, drawing);
  *slot = std::move(fresh);
  // The renderer styles evaluated on the way are dropped, as a drawing in full leaves them.
  eant_AnnotationInfoClearEvaluatedStyles(info, nullptr);
}

bool SymbolDrawings::Build(Prepared &prepared, Eant_Element *element, Eant_AnnotationInfo *info, double x, double y,
                           _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing) {
  auto *symbol = static_cast<Eant_Symbol *>(element->info);
  if (element->elmType != EANT_SYMBOL || !symbol || !symbol->center || !element->functions ||
      element->functions->renderElement != eant_SymbolElementRender || element->next || info->elements != element ||
      info->criteria || !info->symbolLib || symbol->center->x != x || symbol->center->y != y)
    return false;
  lower::CalleeReport inner;
  // Setting the centre again reads back the scale and orientation held, and the element's
  // transform is the identity it makes.
  double orientation = 0, scale = 0;
  const lower::Owned<Eevg_Coord, eevg_CoordFree> held(
      eant_GetSymbolLocationData(element, nullptr, conversion, &orientation, &scale, &inner));
  if (!held || inner || !SameBits(orientation, symbol->orientation) || !SameBits(scale, symbol->scale)) return false;
  Affine step;
  bool present = false;
  if (!OneStep(eant_AddXForm(element->xformMatrix, nullptr, &inner), inner, step, present) || present) return false;
  // The centre is carried into the map's units unchanged.
  if (!PositionsKept(element->positionUnits, conversion)) return false;
  // The map's units are named before the first drawing sets them.
  if (!conversion->mapUnits && info->mapInfo && info->mapInfo->units.data) return false;
  prepared.info = info;
  prepared.transform = transform;
  prepared.conversion = conversion;
  prepared.drawing = drawing;
  prepared.symbols = info->symbolLib;
  prepared.styles = info->styleLib;
  prepared.positionUnits = element->positionUnits;
  prepared.scaleUnits = element->scaleUnits;
  prepared.xformMatrix = element->xformMatrix;
  prepared.mapUnits = conversion->mapUnits;
  prepared.mapTransform = conversion->mapTransform;
  prepared.referenceCoord = conversion->referenceCoord;
  prepared.scale = symbol->scale;
  prepared.orientation = symbol->orientation;
  prepared.symbolData = symbol->symbolData;
  prepared.colorOverrideFlag = symbol->colorOverrideFlag;
  prepared.overrideColor = symbol->overrideColor;

  const AsInRender scope(info, conversion, transform);
  if (!scope.Ok()) return false;
  // The placement: its linear part, with the point as its constants.
  const lower::PolynomialPtr placement(eant_GetUncompositedSymbolTransform(element, conversion, &inner));
  if (!placement || inner) return false;
  if (!OneStep(exfr_XFormCreate(placement.get(), 0, &inner), inner, prepared.placement, present)) return false;
  if (prepared.placement[2] != x || prepared.placement[5] != y) return false;
  // The steps after it.
  if (!OneStep(eant_AddXForm(element->xformMatrix, transform, &inner), inner, prepared.after, prepared.hasAfter))
    return false;
  // The definition, drawn with the conversion a symbol element draws it with.
  Eant_SymbolLibrary *symbols = info->symbolLib;
  const Eant_SymbolData *definition = eant_SymbolDataLookupInLibrary(symbols, symbol->symbolData, &inner);
  if (!definition || inner || definition->baseSymbol || !definition->elementList) return false;
  Eant_StyleLibrary *styles = symbols->styleLibrary ? symbols->styleLibrary : info->styleLib;
  Eint_InitToolkitData *toolkit = info->initToolkitData;
  Eant_CoordSysConversion working = *conversion;
  working.mapUnits = nullptr;
  working.ownsMapTransform = 0;
  working.fakeDrawing = element->antInfo && element->antInfo->fakeDrawing ? element->antInfo->fakeDrawing
                                                                          : conversion->fakeDrawing;
  if (!working.fakeDrawing) return false;
  if (symbol->colorOverrideFlag == EMSC_TRUE) {
    const lower::Owned<Eevg_Color, emsc_HeapFree> colour(
        eant_GetColor(toolkit, info->styleLib, symbol->overrideColor, &inner));
    if (inner) return false;
    if (colour) {
      prepared.overrides = true;
      prepared.colour = *colour;
    }
  }
  // The polygons in the order the element lists draw them, groups opened.
  const auto add = [&](const auto &self, Eant_Element *list) -> bool {
    for (Eant_Element *e = list; e; e = e->next) {
      const auto render = e->functions ? e->functions->renderElement : nullptr;
      if (render == eant_GroupElementRender && e->elmType == EANT_GROUP) {
        if (e->child && !self(self, e->child)) return false;
        continue;
      }
      const auto *polygon = static_cast<const Eant_Polygon *>(e->info);
      if (render != eant_PolygonElementRender || e->elmType != EANT_POLYGON || !polygon || !polygon->coords ||
          polygon->coords->source != EANT_LOCAL || !PlainRings(polygon->coords->coords))
        return false;
      Ring ring;
      // Its own steps: its transform after its units carried into the map's.
      lower::PolynomialPtr translation, composed;
      if (e->positionUnits) {
        translation.reset(eant_CoordSysConversionGetTranslationPolyAllowNULL(&working, e->positionUnits, &inner));
        if (inner) return false;
      }
      const Efga_Polynomial *own = e->xformMatrix;
      if (translation) {
        composed.reset(efga_PolynomialComposition(e->xformMatrix, translation.get(), &inner));
        if (!composed || inner) return false;
        own = composed.get();
      }
      if (!OneStep(eant_AddXForm(own, nullptr, &inner), inner, ring.own, ring.hasOwn)) return false;
      ring.style.reset(
          eant_GetFillStyleForRendering(toolkit, drawing, &working, styles, symbols, polygon->fillStyle, &inner));
      if (!ring.style || inner) return false;
      ring.stored.reset(efga_CoordBlockCopy(polygon->coords->coords, nullptr, &inner));
      if (!ring.stored || inner) return false;
      ring.placed.reset(efga_CoordBlockCopy(polygon->coords->coords, nullptr, &inner));
      if (!ring.placed || inner) return false;
      prepared.rings.push_back(std::move(ring));
    }
    return true;
  };
  return add(add, definition->elementList);
}

} // namespace taviron::vec
