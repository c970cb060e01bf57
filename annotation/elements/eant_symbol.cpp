// The symbol element: one definition of a symbol library placed at a centre, turned by an
// orientation, enlarged by a scale and optionally drawn in one override colour. A point (u, v) of
// symbol space goes to c + s R(orientation) (u, v), then through the element transform.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "eant_callback.h"
#include "eant_element_internal.h"
#include "eant_elementforms_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "eant_symbol.h"
#include "eant_undo_internal.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::element;

namespace {

// eant_SymbolWrite creates the record's node under this name and eant_SymbolRead looks it up by
// the same one, so a changed value would no longer match the nodes in files already written.
constexpr const char *kNodeName = "Symbol Info";
using CoordPtr = lower::Owned<Eevg_Coord, eevg_CoordFree>;
using RecordPtr = lower::Owned<Eant_Symbol, eant_SymbolFree>;

// The slots refer to the extern "C" functions defined below, so a call through the element's table
// and a direct call reach the same code. The signatures must therefore stay in step with the
// table's slots.
struct SymbolType {
  static constexpr int32_t kCode = EANT_SYMBOL;
  static constexpr auto &Copy = eant_SymbolElementCopy;
  static constexpr auto &Print = eant_SymbolElementPrint;
  static constexpr auto &Render = eant_SymbolElementRender;
  static constexpr auto &Free = eant_SymbolElementFree;
  static constexpr auto &Write = eant_SymbolElementWrite;
  static constexpr auto &CoordIn = eant_CoordInSymbolElement;
  static constexpr auto &SetSymbolData = eant_SymbolElementSetSymbolDataScaleAndOverrideColor;
  static constexpr auto &CalculateBbox = eant_SymbolElementBboxCalculateNoSave;
  static constexpr auto &SelectStyle = eant_SymbolElementSelectSymbolData;
  static constexpr auto &CopyStyle = eant_SymbolElementCopyStyleBetweenLibs;
  static constexpr auto &CopySymbolData = eant_SymbolElementCopySymbolDataBetweenLibs;
  static constexpr auto &UpdateInfo = eant_SymbolElementUpdateInfo;
  static constexpr auto &ReplaceValues = eant_SymbolElementReplaceValues;
  static constexpr auto &ConvertToMap = eant_SymbolElementConvertToMap;
  static constexpr auto &TransformMap = eant_SymbolElementTransformMap;
  static constexpr auto &IncrementCount = eant_SymbolElementIncrementCount;
  static constexpr auto &TypeString = eant_SymbolElementGetTypeString;
  static constexpr auto &CanBeFlipped = eant_SymbolElementCanBeFlipped;
  static constexpr auto &Flip = eant_SymbolElementFlip;
  static constexpr auto &SelectSingleStyleOnly = eant_SymbolElementSelectSymbolDataOnly;
  // eant_SymbolElementRead returns the function table while this slot returns nothing, so the
  // function cannot be bound directly as the others are; the wrapper drops the result.
  static void Read(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) {
    eant_SymbolElementRead(info, fileIO, element, err);
  }
};
const lower::RegisterKind<ElementType, SymbolType> kRegistration{kElementTypes, "symbol"};
// Reading and copying an element attach this table directly, while eant_SymbolElementCreate asks
// the registry through ElementFunctionsOf.
constexpr const Eant_ElementFunctions *kTable = &lower::kTableOf<Eant_ElementFunctions, SymbolType>;

// ---- Checks --------------------------------------------------------------------------------

// The element after the checks every operation makes first (codes 1 to 3 with the messages
// given; a null noInfo accepts an element without a record), or null after the report.
Eant_Element *Checked(const char *reporter, Eant_Element *element, const char *invalid, const char *noInfo,
                      Eerr_ErrorReport **err) {
  if (!element) {
    lower::Report(err, reporter, 1, "%s", invalid);
    return nullptr;
  }
  // The type is tested before info is looked at, because RecordOf casts info without any test of
  // its own. A pass here is what makes that cast valid for the callers.
  if (element->elmType != EANT_SYMBOL) {
    lower::Report(err, reporter, 2, "Input element is not symbol");
    return nullptr;
  }
  if (noInfo && !element->info) {
    lower::Report(err, reporter, 3, "%s", noInfo);
    return nullptr;
  }
  return element;
}

// An unchecked cast, valid once Checked has confirmed the type. The result is null for an element
// without a record, which callers that pass a null noInfo have to expect.
Eant_Symbol *RecordOf(const Eant_Element *element) { return static_cast<Eant_Symbol *>(element->info); }

// The record of an element for a setter, made when missing (codes 1 to 3).
Eant_Symbol *ForSetting(const char *reporter, Eant_Element *element, const char *invalid, Eerr_ErrorReport **err) {
  if (!Checked(reporter, element, invalid, nullptr, err)) return nullptr;
  lower::CalleeReport inner;
  // The new record is attached to the element at once and stays there even if the setter fails
  // later. For example, eant_SymbolElementSetSymbolDataByStyle given a null style on an empty
  // element reports code 4 and leaves the element with a fresh default record.
  if (!element->info && !(element->info = eant_SymbolCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolCreate");
    return nullptr;
  }
  return RecordOf(element);
}

// ---- Drawing a definition -------------------------------------------------------------------

// The definitions being drawn, measured or hit-tested on this thread, innermost first, with the
// override colour each frame set on its drawing. A definition that holds a symbol element placing
// itself (directly or through other definitions) is refused instead of followed for ever, and a
// frame puts back the override its parent set when it ends.
struct Frame {
  // Compared by address in Loops, so the chain works on the identity of the library's definition
  // and not on its number or contents. The drawing is null in frames that measure or hit-test,
  // since those set no colour.
  const Eant_SymbolData *definition;
  Eevg_Drawing *drawing;
  bool overrides;
  Eevg_Color colour;
  Frame *outer;
};
// The chain is kept per thread, so two threads drawing the same definition at once do not take
// each other's frames for a loop.
thread_local Frame *tInnermost = nullptr;

class FrameScope {
public:
  // The initialiser of frame_ saves the old tInnermost as its outer frame before the body replaces
  // it. Scopes must end in the reverse order of their creation, which automatic variables
  // guarantee; a scope kept on the heap could break the chain.
  FrameScope(const Eant_SymbolData *definition, Eevg_Drawing *drawing)
      : frame_{definition, drawing, false, {}, tInnermost} {
    tInnermost = &frame_;
  }
  // The frame unlinks itself first, so the search below starts at its parent. A frame that set no
  // override leaves the drawing alone, since what was in force when it began is still in force.
  ~FrameScope() {
    tInnermost = frame_.outer;
    if (!frame_.overrides) return;
    // The override that was in force before this frame: the nearest outer one on the drawing.
    const Eevg_Color *before = nullptr;
    // Say A overrides with red, B inside it sets nothing, and C inside B overrides with blue on
    // the same drawing. When C ends, the search passes over B and finds A's red. Frames on another
    // drawing, or on none, are passed over too. If nothing is found, null is handed to
    // eevg_ColorOverride. The colour found lies in an outer frame that is still alive.
    for (const Frame *f = frame_.outer; f && !before; f = f->outer)
      if (f->drawing == frame_.drawing && f->overrides) before = &f->colour;
    eevg_ColorOverride(frame_.drawing, before, nullptr);
  }
  // tInnermost and the outer links of inner frames hold the address of frame_, so a copied or
  // moved scope would leave them pointing at the wrong object.
  FrameScope(const FrameScope &) = delete;
  FrameScope &operator=(const FrameScope &) = delete;
  // This has to be asked before the frame for the definition is opened, otherwise the definition
  // would find itself. With A holding a symbol that places B, and B holding one that places A, the
  // chain is B, A when A comes up again, and the walk finds it at the second step.
  static bool Loops(const Eant_SymbolData *definition) {
    for (const Frame *f = tInnermost; f; f = f->outer)
      if (f->definition == definition) return true;
    return false;
  }
  // The colour is copied into the frame because the caller's copy is freed before the definition
  // is drawn, while the drawing is given a pointer to it and inner frames read it when they end.
  // The flag is what makes the destructor undo the override.
  void Override(const Eevg_Color &colour) {
    frame_.colour = colour;
    frame_.overrides = true;
    eevg_ColorOverride(frame_.drawing, &frame_.colour, nullptr);
  }

private:
  Frame frame_;
};

// The conversion a definition is drawn with: the scales and page units of the given one, no map
// units, its map transform and reference coordinate (borrowed), and the layer's measuring drawing.
bool WorkingConversion(const char *reporter, int32_t code, const Eant_Element *element,
                       const Eant_CoordSysConversion *conversion, Eant_CoordSysConversion &working,
                       Eerr_ErrorReport **err) {
  working = Eant_CoordSysConversion{};
  if (conversion) {
    // A shallow copy: the pointers in it still belong to the given conversion, which must outlive
    // the working one. Clearing ownsMapTransform keeps the copy from claiming the map transform it
    // shares.
    working = *conversion;
    working.mapUnits = nullptr;
    working.ownsMapTransform = 0;
  }
  // The layer's measuring drawing wins over the conversion's. An element outside a layer therefore
  // needs a conversion that carries one; with neither, or with a null conversion, the function
  // reports and returns false.
  working.fakeDrawing = element->antInfo && element->antInfo->fakeDrawing ? element->antInfo->fakeDrawing
                        : conversion                                       ? conversion->fakeDrawing
                                                                           : nullptr;
  if (!working.fakeDrawing) {
    lower::Report(err, reporter, code, "Cannot get fakeDrawing from antInfo or coordConvert");
    return false;
  }
  return true;
}

// The definition the element places (the library's default symbol for a missing number); null
// after the report (code), also for a definition already being drawn further out.
const Eant_SymbolData *Definition(const char *reporter, int32_t code, Eant_SymbolLibrary *library,
                                  const Eant_Symbol *symbol, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The returned pointer is looked up, not made, so callers do not free it. They open a FrameScope
  // on it after this call, which is what lets the loop test below see the outer definitions and
  // not the one just asked for.
  const Eant_SymbolData *definition = eant_SymbolDataLookupInLibrary(library, symbol->symbolData, &inner);
  if (!definition) {
    lower::ReportCallee(err, inner, reporter, code, "eant_SymbolDataLookupInLibrary");
    return nullptr;
  }
  // A loop is reported under the same code as a failed lookup, so the two can be told apart by the
  // message alone.
  if (FrameScope::Loops(definition)) {
    lower::Report(err, reporter, code, "Base symbol chain loops");
    return nullptr;
  }
  return definition;
}

// ---- Placement ------------------------------------------------------------------------------

// The placement polynomial of the record; a symbol of scale 0 is carried with a unit frame, so
// that its orientation survives (its scale reads back as 0).
Efga_Polynomial *Placement(const char *reporter, int32_t code, Eant_Element *element,
                           Eant_CoordSysConversion *conversion, double &scale, Eerr_ErrorReport **err) {
  const Eant_Symbol *symbol = RecordOf(element);
  lower::CalleeReport inner;
  // The scale is converted with the element's scaleUnits and the centre below with its
  // positionUnits, because the two may differ. The caller receives the true converted scale here,
  // even when the polynomial is built with a substitute for zero.
  scale = eant_CoordSysConversionScaleX(conversion, element->scaleUnits, symbol->scale, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_CoordSysConversionScaleX");
    return nullptr;
  }
  const Eevg_Coord origin{0, 0};
  CoordPtr centre;
  // The comma expression performs the conversion and then tests its result, so the branch is
  // entered when there is a centre and it could not be converted. A record without a centre skips
  // the conversion and is placed at (0, 0) directly.
  if (symbol->center &&
      !(centre.reset(eant_CoordSysConversionTranslateCoord(conversion, element->positionUnits, symbol->center,
                                                           &inner)),
        centre)) {
    lower::ReportCallee(err, inner, reporter, code + 1, "eant_CoordSysConversionTranslateCoord");
    return nullptr;
  }
  // With a factor of 0 both axes of the frame would collapse to a point and no angle could be read
  // from it again. For scale 0 and orientation 0.3 the frame is built with s = 1, so 0.3 can still
  // be recovered, and the caller sees from scale that the size was 0.
  const double s = scale != 0.0 ? scale : 1.0;
  // The polynomial passes to the caller, who must free it. This function uses three codes from
  // code onward, so callers that start at 4 continue their own numbering at 7.
  Efga_Polynomial *placement =
      eant_AffinePolynomialCreate(centre ? centre.get() : &origin, symbol->orientation, s, s, &inner);
  if (!placement) lower::ReportCallee(err, inner, reporter, code + 2, "eant_AffinePolynomialCreate");
  return placement;
}

// The map placement: centre, orientation and scale after the element and extra transforms.
struct MapPlacement {
  // Carries map values out of MapPlacementOf and element units after ToElementUnits, which
  // overwrites it in place. Nothing in the struct tells which of the two it holds, so the order of
  // calls has to.
  Eevg_Coord centre;
  double orientation;
  double scale;
};

bool MapPlacementOf(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                    Eant_CoordSysConversion *conversion, MapPlacement &out, Eerr_ErrorReport **err) {
  double scale = 0;
  lower::PolynomialPtr placement(Placement(reporter, 4, element, conversion, scale, err));
  if (!placement) return false;
  // The frame is carried as a whole, so that turning and enlarging by the transforms show up in
  // its axes. The new orientation and scale are then read from the result and not computed
  // separately.
  const lower::PolynomialPtr carried =
      element::CarryFrameToMap(reporter, 7, element, xform, placement.get(), err);
  if (!carried) return false;
  double length = 0;
  AngleAndLength(carried.get(), out.orientation, length);
  // A scale of 3 under a transform that doubles reads back as length 6. A scale of 0 was carried
  // as a unit frame and would read back as 2 under the same transform, so the length is discarded
  // and 0 is kept.
  out.scale = scale != 0.0 ? length : 0.0;
  out.centre = {Constant(carried.get(), 0), Constant(carried.get(), 1)};
  return true;
}

// The map placement expressed in the element's units.
bool ToElementUnits(const char *reporter, int32_t code, Eant_Element *element, Eant_CoordSysConversion *conversion,
                    MapPlacement &placement, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Undoes the unit conversions of Placement with the same units: positionUnits for the centre,
  // scaleUnits for the scale. The orientation is an angle and is left as it stands.
  CoordPtr centre(eant_CoordSysConversionInvTranslateCoord(conversion, element->positionUnits, &placement.centre,
                                                           &inner));
  if (!centre) {
    lower::ReportCallee(err, inner, reporter, code, "eant_CoordSysConversionInvTranslateCoord");
    return false;
  }
  const double scale = eant_CoordSysConversionInvScaleX(conversion, element->scaleUnits, placement.scale, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code + 1, "eant_CoordSysConversionInvScaleX");
    return false;
  }
  // Both conversions have succeeded by now, so a failure leaves the caller's placement wholly in
  // map units and never half converted.
  placement.centre = *centre;
  placement.scale = scale;
  return true;
}

// Stores a placement in element units (transform reset) and recomputes the box (codes).
bool Store(const char *reporter, int32_t code, Eant_Element *element, const MapPlacement &placement,
           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The record must be updated before the box, since the box is computed from the record. If the
  // box step fails, the new placement stays stored.
  eant_SymbolElementSetLocationData(element, &placement.centre, placement.orientation, placement.scale, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_SymbolElementSetLocationData");
    return false;
  }
  eant_ElementBboxComputeAndReset(element, conversion, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code + 1, "eant_ElementBboxComputeAndReset");
    return false;
  }
  return true;
}

// Replaces one value of the placement in element units, keeping the others (taken as centre
// (0, 0), orientation 0 and scale 0 when they cannot be read).
template <class Change>
void SetPlacementValue(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                       Eerr_ErrorReport **err, Change &&change) {
  // The common path of the centre, orientation and scale setters. The current placement is read
  // with the element transform folded in, one value is changed, and everything is written back
  // with the transform reset. Writing one field directly would lose what the transform contributed
  // to the others.
  if (!Checked(reporter, element, "Invalid input element", nullptr, err)) return;
  lower::CalleeReport inner;
  MapPlacement placement{{0, 0}, 0, 0};
  double orientation = 0, scale = 0;
  if (element->info) {
    // The null xform means that the element's own transform alone is folded in. A reading that
    // fails keeps the defaults, so setting the scale to 2 on an unreadable record gives centre (0,
    // 0), orientation 0 and scale 2.
    CoordPtr centre(eant_GetSymbolLocationData(element, nullptr, conversion, &orientation, &scale, &inner));
    if (centre && !inner) placement = {*centre, orientation, scale};
    // A failed reading is not an error for the setter. Its report is dropped here so that the test
    // after the store below sees that call's outcome alone.
    inner.Drop();
  }
  // The changed value is taken in the element's units as they are at this moment, so units have to
  // be set before the values that are meant in them.
  change(placement);
  // An element that came without a record gets one inside this call, which is why the function
  // accepts a missing one.
  eant_SymbolElementSetLocationData(element, &placement.centre, placement.orientation, placement.scale, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolElementSetLocationData");
}

// ---- Keyword factory ------------------------------------------------------------------------

constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS,
                                        {EANT_ELEMKEY_SYMBOLCENTER, {V::Double, V::Double}},
                                        {EANT_ELEMKEY_SYMBOLORIENTATION, {V::Double}},
                                        {EANT_ELEMKEY_SYMBOLSCALE, {V::Double}},
                                        {EANT_ELEMKEY_SYMBOLDATA, {V::Int}},
                                        {EANT_ELEMKEY_SYMBOLDATABYSTYLE, {V::Pointer}},
                                        {EANT_ELEMKEY_OVERRIDECOLOR, {V::Int, V::Int}},
                                        {EANT_ELEMKEY_OVERRIDECOLORBYSTYLE, {V::Int, V::Pointer}}};
// The value types listed with each key decide how the variable arguments are read, and the
// compiler does not check callers against them. A scale listed as Double must be passed as 2.0;
// passing the integer 2 is undefined behaviour.
constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for symbol element"};

// Works on a va_list so that the variadic entry point holds nothing but va_start and va_end. On
// failure a given element is returned with the keywords applied so far still in place, while an
// element made here is freed and null is returned.
Eant_Element *SetValues(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                        va_list ap, Eerr_ErrorReport **err) {
  static const char *reporter = "eant_SymbolElementSetValues";
  lower::CalleeReport inner;
  Eant_Element *made = nullptr;
  // made remembers that the element was created by this call. It is what later decides whether a
  // failure may free the element, since one that was passed in belongs to the caller.
  if (!element && !(element = made = eant_SymbolElementCreate(info, &inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolElementCreate");
    return nullptr;
  }
  if (element->elmType != EANT_SYMBOL) {
    lower::Report(err, reporter, 2, "Input element is not symbol");
    return element;
  }
  // Returns false so that a keyword case can report and stop the reading in one statement.
  const auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    return false;
  };
  // Becomes true once a keyword has been applied that affects where the symbol lies or how large
  // it is. FinishSetValues receives it at the end, so several such keywords lead to one finishing
  // step and not one each.
  bool moved = false;
  const bool ended =
      lower::ReadKeywords(kKeywordList, ap, reporter, 16, err, [&](int32_t key, const lower::KeywordValues &v) {
        bool handled = false;
        // The keywords common to the element types are tried first. handled tells a key that was
        // dealt with, successfully or not, from one that belongs to the switch below.
        const bool applied = ApplyCommonKeyword(reporter, element, key, v, handled, moved, err);
        if (handled) return applied;
        switch (key) {
        case EANT_ELEMKEY_SYMBOLCENTER:
          eant_SymbolElementSetCenter(element, v.Double(0), v.Double(1), conversion, &inner);
          if (inner) return fail(9, "eant_SymbolElementSetCenter");
          break;
        case EANT_ELEMKEY_SYMBOLORIENTATION:
          eant_SymbolElementSetOrientation(element, v.Double(0), conversion, &inner);
          if (inner) return fail(10, "eant_SymbolElementSetOrientation");
          break;
        case EANT_ELEMKEY_SYMBOLSCALE:
          eant_SymbolElementSetScale(element, v.Double(0), conversion, &inner);
          if (inner) return fail(11, "eant_SymbolElementSetScale");
          break;
        case EANT_ELEMKEY_SYMBOLDATA:
          // Changing the definition counts as a move, because the box comes from the definition's
          // own extent.
          eant_SymbolElementSetSymbolData(element, v.Int(0), &inner);
          if (inner) return fail(12, "eant_SymbolElementSetSymbolData");
          break;
        case EANT_ELEMKEY_SYMBOLDATABYSTYLE:
          eant_SymbolElementSetSymbolDataByStyle(info, element, v.Pointer<Eant_Style>(0), &inner);
          if (inner) return fail(13, "eant_SymbolElementSetSymbolDataByStyle");
          break;
        case EANT_ELEMKEY_OVERRIDECOLOR:
          eant_SymbolElementSetOverrideColor(element, v.Int(0), v.Int(1), &inner);
          // The two colour keywords return here and below without setting moved, since a colour
          // changes neither the placement nor the box.
          return !inner || fail(14, "eant_SymbolElementSetOverrideColor");
        // The one symbol keyword without a case of its own, EANT_ELEMKEY_OVERRIDECOLORBYSTYLE,
        // lands here. A keyword added to kKeywords needs its own case, or it would be read here as
        // an integer followed by a style pointer.
        default:
          eant_SymbolElementSetOverrideColorByStyle(info, element, v.Int(0), v.Pointer<Eant_Style>(1), &inner);
          return !inner || fail(15, "eant_SymbolElementSetOverrideColorByStyle");
        }
        moved = true;
        return true;
      });
  // FinishSetValues stands first in the condition so that it runs for given elements as well as
  // for made ones; made is looked at afterwards, to decide about freeing.
  if (!FinishSetValues(reporter, info, element, conversion, ended, moved, 17, err) && made) {
    eant_SymbolElementFree(&made);
    return nullptr;
  }
  return element;
}

// Reads the flip data: a top-bottom flag, a left-right flag and a mode.
struct FlipData {
  // The caller's memory is copied byte for byte into this struct, so the order and width of the
  // three fields are fixed by the callers. Mode 0 makes the flip do nothing and mode 2 also turns
  // the orientation by the two flags; any other mode moves the centre alone.
  int32_t topBottom, leftRight, mode;
};

} // namespace

extern "C" {

// ---- The record --------------------------------------------------------------------------

Eant_Symbol *eant_SymbolCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *symbol = lower::HeapNew<Eant_Symbol>();
  if (!symbol) {
    lower::Report(err, "eant_SymbolCreate", 1, "Error allocating Symbol");
    return nullptr;
  }
  // -1 stands for no number in both fields. eant_SymbolElementCopyStyleBetweenLibs returns early
  // on an override colour of -1, so a new record carries no reference into a style library.
  symbol->symbolData = -1;
  symbol->colorOverrideFlag = EMSC_FALSE;
  symbol->overrideColor = -1;
  return symbol;
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolFree(Eant_Symbol **symbol) try {
  if (!symbol || !*symbol) return;
  // The record owns its centre, so the centre goes first, while the record can still be read. The
  // caller's pointer is set to null at the end, which makes a second call with it do nothing.
  eevg_CoordFree(&(*symbol)->center);
  lower::HeapDelete(*symbol);
  *symbol = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eant_Symbol *eant_SymbolCopy(const Eant_Symbol *source, Eant_Symbol *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input symbol");
    return nullptr;
  }
  // Copying a record onto itself ends here, before CopyCentre would work with one centre as both
  // source and target.
  if (source == target) return target;
  lower::CalleeReport inner;
  // Holds a record only when this call created it. A failure while copying the centre then frees
  // the new record, while a target passed in by the caller is left to the caller.
  RecordPtr made;
  if (!target) {
    made.reset(target = eant_SymbolCreate(&inner));
    if (!target) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolCreate");
      return nullptr;
    }
  }
  // The centre is the one part that needs memory and can fail, so it goes before the plain fields.
  // After a failure, the target's orientation, scale and numbers are still the old ones. The flags
  // field is not carried over.
  if (!element::CopyCentre(reporter, 3, source->center, target->center, err)) return nullptr;
  target->orientation = source->orientation;
  target->scale = source->scale;
  target->symbolData = source->symbolData;
  target->colorOverrideFlag = source->colorOverrideFlag;
  target->overrideColor = source->overrideColor;
  // The record now belongs to the caller; without the release it would be freed on return while
  // target still points at it.
  made.release();
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolPrint(const Eant_Symbol *symbol, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!symbol) return lower::Report(err, "eant_SymbolPrint", 1, "Invalid input symbol");
  if (symbol->center) efio_Printf("Center - %lg, %lg\n", symbol->center->x, symbol->center->y);
  efio_Printf("orientation - %lg\n", symbol->orientation);
  efio_Printf("scale - %lg\n", symbol->scale);
  // The cast makes the argument match %ld on platforms where long is wider than 32 bits.
  efio_Printf("symbolData - %ld\n", static_cast<long>(symbol->symbolData));
  efio_Printf(symbol->colorOverrideFlag == EMSC_TRUE ? "colorOverrideFlag - TRUE\n" : "colorOverrideFlag - FALSE\n");
  efio_Printf("overrideColor - %ld\n", static_cast<long>(symbol->overrideColor));
} TAVIRON_GUARD_VOID(err)

void eant_SymbolWrite(Eant_FileIO *fileIO, const Eant_Symbol *symbol, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolWrite";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!symbol) return lower::Report(err, reporter, 4, "Invalid input symbol");
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  // The record's centre is an Eevg_Coord, so that design is put in the file's dictionary before
  // the design of the record that uses it.
  if (!eant_PutDesignInDictionary(data, kEevgCoord.name, file->dictionary, &inner))
    return lower::ReportCallee(err, inner, reporter, 5, "eant_PutDesignInDictionary for Eevg_Coord");
  // Writing uses the version 2 form whatever version the file was read with; the older form is
  // used in eant_SymbolRead alone.
  const Emif_Design *design = eant_PutDesignInDictionary(data, kSymbol2.name, file->dictionary, &inner);
  if (!design) return lower::ReportCallee(err, inner, reporter, 6, "eant_PutDesignInDictionary for Symbol2");
  if (!ehfa_ObjectWrite(file, nullptr, kNodeName, kSymbol2.name, EHFA_CHILD, symbol, design, &inner) || inner)
    lower::ReportCallee(err, inner, reporter, 7, "ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

Eant_Symbol *eant_SymbolRead(Eant_FileIO *fileIO, Eant_Symbol *symbol, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  const int32_t version = fileIO->annotationVersion;
  if (!KnownVersion(version, reporter, 9, err)) return nullptr;
  // A file of version 1 is read with kSymbol and one of version 2 or later with kSymbol2.
  // KnownVersion has already refused the versions it does not accept.
  const record::Design &form = version < 2 ? kSymbol : kSymbol2;
  const Emif_Design *design = ReadDesign(data, form.name, reporter, 5, err);
  if (!design) return nullptr;
  lower::CalleeReport inner;
  // With versionFlags equal to 1 the record is the node after the element's, otherwise a named
  // child of it. eant_SymbolElementRead makes the same distinction when it decides whether to step
  // back to the parent.
  const int32_t position = fileIO->versionFlags == 1 ? EHFA_FOLLOWING : EHFA_CHILD_NAMED;
  // The buffer has the size of the version 2 form and is used for the older form as well, so a new
  // and larger form would need this size raised too.
  record::Entry<kSymbol2.size> stored;
  if (!ehfa_ObjectRead(fileIO->file, nullptr, kNodeName, position, stored.Data(), design, &inner) || inner) {
    // A read that fails part way may already have allocated parts of the record, such as the
    // centre. They hang on the buffer and are freed through the same form that was used to read
    // them.
    record::FreeContents(form, stored.Data());
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectRead");
    return nullptr;
  }
  // Committed only now: a failed read leaves a given record as it was.
  if (!symbol && !(symbol = eant_SymbolCreate(&inner))) {
    record::FreeContents(form, stored.Data());
    lower::ReportCallee(err, inner, reporter, 7, "eant_SymbolCreate");
    return nullptr;
  }
  const uint32_t flags = symbol->flags; // stored, not taken
  // The old centre is freed before TakeVersion replaces the pointer to it, or it would leak. From
  // then on the contents of the buffer belong to the record, which is why no FreeContents follows
  // on this path.
  eevg_CoordFree(&symbol->center);
  record::TakeVersion(form, stored.Data(), symbol);
  symbol->flags = flags;
  return symbol;
} TAVIRON_GUARD(err, nullptr)

// ---- The element -------------------------------------------------------------------------

Eant_Element *eant_SymbolElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_Element *element = eant_ElementCreate(info, &inner);
  if (!element) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_ElementCreate");
    return nullptr;
  }
  if (!(element->info = eant_SymbolCreate(&inner))) {
    // Fails before the type and the table are set, so the element goes through the general
    // eant_ElementFree and not through eant_SymbolElementFree.
    eant_ElementFree(&element);
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolCreate");
    return nullptr;
  }
  // The table of the symbol type registered now (a test may stand in its own).
  element->elmType = EANT_SYMBOL;
  element->functions = ElementFunctionsOf(EANT_SYMBOL);
  return element;
} TAVIRON_GUARD(err, nullptr)

const Eant_ElementFunctions *eant_SymbolElementRead(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element,
                                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementRead";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", nullptr, err)) return nullptr;
  lower::CalleeReport inner;
  // An element without a record is accepted. eant_SymbolRead then gets null and makes a new
  // record, whereas an existing one is filled in place and comes back as the same pointer, so the
  // assignment below is right in both cases.
  Eant_Symbol *symbol = eant_SymbolRead(fileIO, RecordOf(element), &inner);
  if (!symbol || inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolRead");
    return nullptr;
  }
  element->info = symbol;
  element->functions = kTable;
  // A record read as a child leaves the file one level down, and the step to the parent undoes
  // that for whoever reads on. A record read as the following node never went down. If the step
  // fails, the element already holds its record and table.
  if (fileIO->versionFlags != 1 && (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntrySeek for parent");
    return nullptr;
  }
  return kTable;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_SymbolElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...) try {
  lower::Clear(err);
  va_list ap;
  // Starts after err, the last named parameter, although the error argument usually comes last in
  // this interface. Callers must close their keyword list with EANT_ELEMKEY_END, since a variable
  // argument list carries no length.
  va_start(ap, err);
  Eant_Element *result = SetValues(info, element, conversion, ap, err);
  va_end(ap);
  return result;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_SymbolElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementCopy";
  lower::Clear(err);
  if (!Checked(reporter, source, "Invalid input element", "Invalid symbol info", err)) return nullptr;
  return element::CopyElementAndRecord(
      reporter, source, target, kTable,
      [](const void *record, Eerr_ErrorReport **inner) {
        // The null target makes eant_SymbolCopy build a new record with its own centre, so source
        // and copy never share memory and can be freed independently.
        return eant_SymbolCopy(static_cast<const Eant_Symbol *>(record), nullptr, inner);
      },
      "eant_SymbolCopy", 5, 6, err);
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolElementFree(Eant_Element **element) try {
  if (!element || !*element) return;
  auto *symbol = static_cast<Eant_Symbol *>((*element)->info);
  // The record is freed with its own function, which knows about the centre, and info is cleared
  // before the general eant_ElementFree runs. That way the general code never meets a pointer to
  // freed memory.
  eant_SymbolFree(&symbol);
  (*element)->info = nullptr;
  eant_ElementFree(element);
} TAVIRON_GUARD_QUIET_VOID

void eant_SymbolElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementPrint";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input Eant_Element", "Invalid symbol info", err)) return;
  lower::CalleeReport inner;
  eant_ElementPrint(element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementPrint");
  eant_SymbolPrint(RecordOf(element), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolPrint");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementWrite";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  lower::CalleeReport inner;
  // The element's node has to exist before the record can be written as its child. The step to the
  // parent at the end goes back up from the record, matching the step in eant_SymbolElementRead.
  eant_ElementWrite(fileIO, nodePath, position, element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementWrite");
  eant_SymbolWrite(fileIO, RecordOf(element), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolWrite");
  if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_EntrySeek for parent");
} TAVIRON_GUARD_VOID(err)

// ---- Accessors and setters ---------------------------------------------------------------

int32_t eant_SymbolElementGetSymbol(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Checked(__func__, element, "Invalid input element", "Input element does not contain symbol info", err))
    return -1;
  // -1 can mean a failed call or a record whose number was never set; the error report is what
  // tells them apart.
  return RecordOf(element)->symbolData;
} TAVIRON_GUARD(err, -1)

int32_t eant_SymbolElementGetOverrideColor(Eant_Element *element, int32_t *overrideFlag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Checked(__func__, element, "Invalid input element", "Input element does not contain symbol info", err))
    return -1;
  // The flag is optional and stays untouched when the checks fail. The colour number is returned
  // even when the override is off, so callers must look at the flag before using it.
  if (overrideFlag) *overrideFlag = RecordOf(element)->colorOverrideFlag;
  return RecordOf(element)->overrideColor;
} TAVIRON_GUARD(err, -1)

void eant_SymbolElementSetSymbolData(Eant_Element *element, int32_t number, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The number is stored without being looked up; a number the library does not know shows up when
  // the element is drawn, measured or hit-tested. The stored box is not recomputed here, whereas
  // going through eant_SymbolElementSetValues marks the element as moved.
  if (Eant_Symbol *symbol = ForSetting(__func__, element, "Invalid input element", err)) symbol->symbolData = number;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetOverrideColor(Eant_Element *element, int32_t overrideFlag, int32_t color,
                                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Eant_Symbol *symbol = ForSetting(__func__, element, "Invalid input element", err)) {
    symbol->colorOverrideFlag = overrideFlag;
    symbol->overrideColor = color;
  }
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetSymbolDataByStyle(Eant_AnnotationInfo *info, Eant_Element *element, const Eant_Style *style,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementSetSymbolDataByStyle";
  lower::Clear(err);
  Eant_Symbol *symbol = ForSetting(reporter, element, "Invalid input element", err);
  if (!symbol) return;
  if (!style) return lower::Report(err, reporter, 4, "Invalid input symbolData");
  lower::CalleeReport inner;
  // The style is added to the annotation's local library and the record keeps the number returned.
  // The number is assigned after the check, so a failed addition leaves the previous symbol in
  // place.
  const int32_t number = eant_SymbolDataAddToLocalLibrary(info, style, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolDataAddToLocalLibrary");
  symbol->symbolData = number;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetOverrideColorByStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t overrideFlag,
                                               const Eant_Style *color, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementSetOverrideColorByStyle";
  lower::Clear(err);
  Eant_Symbol *symbol = ForSetting(reporter, element, "Invalid input element", err);
  if (!symbol) return;
  if (!color) return lower::Report(err, reporter, 4, "Invalid input overrideColor");
  lower::CalleeReport inner;
  const int32_t number = eant_ColorAddToLocalLibrary(info, color, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_ColorAddToLocalLibrary");
  // Flag and colour change together after the library has accepted the style, so a failure cannot
  // switch the override on with an old colour.
  symbol->colorOverrideFlag = overrideFlag;
  symbol->overrideColor = number;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetLocationData(Eant_Element *element, const Eevg_Coord *center, double orientation,
                                       double scale, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementSetLocationData";
  lower::Clear(err);
  Eant_Symbol *symbol = ForSetting(reporter, element, "Invalid input element", err);
  if (!symbol) return;
  // Stores the centre and resets the element transform, so orientation and scale must be given as
  // they are with that transform already folded in. It runs before the two assignments because it
  // can fail, and then the old angle and scale remain.
  if (!element::PlaceUntransformed(reporter, element, center, symbol->center, err)) return;
  symbol->orientation = orientation;
  symbol->scale = scale;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetCenter(Eant_Element *element, double x, double y, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // x and y are in the element's position units and describe the place after the element
  // transform, as eant_GetSymbolLocationData would return it.
  SetPlacementValue(__func__, element, conversion, err, [&](MapPlacement &p) { p.centre = {x, y}; });
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetOrientation(Eant_Element *element, double orientation, Eant_CoordSysConversion *conversion,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetPlacementValue(__func__, element, conversion, err, [&](MapPlacement &p) { p.orientation = orientation; });
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementSetScale(Eant_Element *element, double scale, Eant_CoordSysConversion *conversion,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetPlacementValue(__func__, element, conversion, err, [&](MapPlacement &p) { p.scale = scale; });
} TAVIRON_GUARD_VOID(err)

// ---- Placement -----------------------------------------------------------------------------

Efga_Polynomial *eant_GetUncompositedSymbolTransform(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetUncompositedSymbolTransform";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return nullptr;
  double scale = 0;
  // The local scale is dropped, so from the polynomial alone a caller cannot tell a scale of 0
  // from a scale of 1. The element transform is not part of the result, and the caller frees it.
  return Placement(reporter, 4, element, conversion, scale, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *eant_GetSymbolTransform(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetSymbolTransform";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return nullptr;
  double scale = 0;
  lower::PolynomialPtr placement(Placement(reporter, 4, element, conversion, scale, err));
  if (!placement) return nullptr;
  lower::CalleeReport inner;
  lower::XFormPtr first(exfr_XFormCreate(placement.get(), 0, &inner));
  if (!first) {
    lower::ReportCallee(err, inner, reporter, 7, "exfr_XFormCreate");
    return nullptr;
  }
  // Combines the element's own transform with the one passed in, forming the part that acts after
  // the placement.
  lower::XFormPtr rest(eant_AddXForm(element->xformMatrix, xform, &inner));
  if (!rest) {
    lower::ReportCallee(err, inner, reporter, 8, "eant_AddXForm");
    return nullptr;
  }
  // The placement must act first. With centre (10, 0), scale 2 and orientation 0 the point (0.5,
  // 0) goes to (11, 0), and an element transform that doubles then gives (22, 0). In the reverse
  // order the same point would end at (12, 0).
  _exfr_XForm *full = exfr_XFormComposition(first.get(), rest.get(), &inner);
  if (!full) lower::ReportCallee(err, inner, reporter, 9, "exfr_XFormComposition");
  return full;
} TAVIRON_GUARD(err, nullptr)

// A copy of the placement's centre, its orientation and scale given out where asked for.
static Eevg_Coord *PlacementOut(const char *reporter, const MapPlacement &placement, double *orientation, double *scale,
                                Eerr_ErrorReport **err) {
  Eevg_Coord *centre = nullptr;
  // CopyCentre allocates because centre starts as null, and the caller owns the result. Copying
  // first means that orientation and scale are written only when the call succeeds; either pointer
  // may be null.
  if (!element::CopyCentre(reporter, 9, &placement.centre, centre, err)) return nullptr;
  if (orientation) *orientation = placement.orientation;
  if (scale) *scale = placement.scale;
  return centre;
}

// Gives the placement in map units; eant_GetSymbolLocationData gives the same placement converted
// back to the element's own units. Using one result where the other is expected goes wrong as soon
// as the element is not in map units.
Eevg_Coord *eant_GetSymbolMapLocationData(Eant_Element *element, _exfr_XForm *xform,
                                          Eant_CoordSysConversion *conversion, double *orientation, double *scale,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetSymbolMapLocationData";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return nullptr;
  MapPlacement placement{};
  if (!MapPlacementOf(reporter, element, xform, conversion, placement, err)) return nullptr;
  return PlacementOut(reporter, placement, orientation, scale, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eant_GetSymbolLocationData(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                       double *orientation, double *scale, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetSymbolLocationData";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return nullptr;
  MapPlacement placement{};
  // The conversion runs only when the map placement was obtained. Its failures are reported under
  // the name eant_SymbolInvertMap with codes 1 and 2, which separates them from the codes of this
  // function.
  if (!MapPlacementOf(reporter, element, xform, conversion, placement, err) ||
      !ToElementUnits("eant_SymbolInvertMap", 1, element, conversion, placement, err))
    return nullptr;
  return PlacementOut(reporter, placement, orientation, scale, err);
} TAVIRON_GUARD(err, nullptr)

// ---- Table slots ---------------------------------------------------------------------------

void eant_SymbolElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                              Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                              _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementRender";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  if (!symbols) return lower::Report(err, reporter, 4, "Invalid input symbol library");
  const Eant_Symbol *symbol = RecordOf(element);
  lower::CalleeReport inner;
  lower::XFormPtr full(eant_GetSymbolTransform(element, xform, conversion, &inner));
  if (!full) return lower::ReportCallee(err, inner, reporter, 5, "eant_GetSymbolTransform");
  // The lookup comes before the frame is opened, since Loops would otherwise find this very
  // definition. The library pointer has been checked above.
  const Eant_SymbolData *definition = Definition(reporter, 6, symbols, symbol, err);
  if (!definition) return;
  // The parts of a definition refer to styles of their symbol library, so that library's styles
  // are preferred and the caller's are a fallback. The override colour below belongs to the
  // element and is looked up in the caller's styles.
  Eant_StyleLibrary *own = symbols->styleLibrary ? symbols->styleLibrary : styles;
  Eant_CoordSysConversion working;
  if (!WorkingConversion(reporter, 9, element, conversion, working, err)) return;
  // The frame puts back the override in force before it on every path.
  FrameScope frame(definition, drawing);
  // An element without an override leaves the colour of an outer frame in force. One with an
  // override replaces the outer colour until its own frame ends. If no colour comes back and no
  // error is reported, the definition is drawn without a new override.
  if (symbol->colorOverrideFlag == EMSC_TRUE) {
    lower::Owned<Eevg_Color, emsc_HeapFree> colour(eant_GetColor(toolkit, styles, symbol->overrideColor, &inner));
    if (inner) return lower::ReportCallee(err, inner, reporter, 10, "eant_GetColor");
    if (colour) frame.Override(*colour);
  }
  eant_SymbolDataRender(toolkit, own, symbols, criteria, definition, full.get(), &working, drawing, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 11, "eant_SymbolDataRender");
} TAVIRON_GUARD_VOID(err)

int32_t eant_CoordInSymbolElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                  Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                  _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInSymbolElement";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return 0;
  lower::CalleeReport inner;
  // The box test comes first because it is cheap: a coordinate outside ends the call before the
  // transform and the definition are fetched. A missing symbol library is therefore reported only
  // for a coordinate inside the box.
  const int32_t inBox = eant_CoordInBoundingBox(element->bBox, element->xformMatrix, xform, coord, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CoordInBoundingBox");
    return 0;
  }
  if (!inBox) return 0;
  if (!symbols) {
    lower::Report(err, reporter, 5, "Invalid input symbol library");
    return 0;
  }
  lower::XFormPtr full(eant_GetSymbolTransform(element, xform, conversion, &inner));
  if (!full) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_GetSymbolTransform");
    return 0;
  }
  const Eant_SymbolData *definition = Definition(reporter, 7, symbols, RecordOf(element), err);
  if (!definition) return 0;
  Eant_CoordSysConversion working;
  if (!WorkingConversion(reporter, 8, element, conversion, working, err)) return 0;
  // No drawing is given because nothing is painted, so the frame sets and restores no colour. It
  // is still needed so that a definition containing itself is noticed while its parts are tested.
  FrameScope frame(definition, nullptr);
  const int32_t hit = eant_CoordInSymbolData(toolkit, symbols->styleLibrary ? symbols->styleLibrary : styles, symbols,
                                             criteria, definition, full.get(), &working, coord, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 9, "eant_CoordInSymbolData");
    return 0;
  }
  return hit;
} TAVIRON_GUARD(err, 0)

Egda_BaseData *eant_SymbolElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                     Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementBboxCalculateNoSave";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return nullptr;
  lower::CalleeReport inner;
  lower::XFormPtr full(eant_GetSymbolTransform(element, xform, conversion, &inner));
  if (!full) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_GetSymbolTransform");
    return nullptr;
  }
  // Without a library the symbol is taken as the unit square around its centre. With scale 4,
  // orientation 0, centre (10, 10) and no further transform, the corners then run from (8, 8) to
  // (12, 12).
  double x0 = -0.5, y0 = -0.5, x1 = 0.5, y1 = 0.5;
  // An element in a layer uses the layer's library even if that is null; its own symbolLibrary
  // pointer counts only outside a layer.
  Eant_SymbolLibrary *library = element->antInfo ? element->antInfo->symbolLib : element->symbolLibrary;
  if (library) {
    const Eant_SymbolData *definition = Definition(reporter, 4, library, RecordOf(element), err);
    if (!definition) return nullptr;
    Eant_CoordSysConversion working;
    if (!WorkingConversion(reporter, 5, element, conversion, working, err)) return nullptr;
    // The frame covers the measuring alone and ends with this block. Measuring a definition can
    // measure symbols inside it, so it needs the loop test just as drawing does.
    FrameScope frame(definition, nullptr);
    // This slot receives no toolkit, so the process-wide one is used. The box is in symbol space,
    // before the placement is applied.
    BoxPtr box(eant_SymbolDataGetBbox(eint_GetInit(), library, definition, &working, &inner));
    if (!box || !IsBox(box.get())) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_SymbolDataGetBbox");
      return nullptr;
    }
    x0 = At(box.get(), 0, 0);
    x1 = At(box.get(), 0, 1);
    y0 = At(box.get(), 1, 0);
    y1 = At(box.get(), 1, 1);
  }
  lower::MatrixPtr corners(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!corners) {
    lower::ReportCallee(err, inner, reporter, 7, "egda_BaseDataCreate");
    return nullptr;
  }
  // The corners run round the rectangle: (x0, y0), (x0, y1), (x1, y1), (x1, y0). All four are
  // transformed because a turned rectangle is not described by two opposite ones.
  const double xs[] = {x0, x0, x1, x1}, ys[] = {y0, y1, y1, y0};
  for (int32_t i = 0; i < 4; ++i) {
    At(corners.get(), 0, i) = xs[i];
    At(corners.get(), 1, i) = ys[i];
  }
  // Works in place on the same matrix. The result stays a 2 by 4 list of corners and is not
  // reduced to a smallest and largest value; it is returned to the caller without being stored in
  // the element.
  if (!exfr_Transform(full.get(), corners.get(), corners.get(), &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, 8, "exfr_Transform");
    return nullptr;
  }
  return corners.release();
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolElementSetSymbolDataScaleAndOverrideColor(Eant_AnnotationInfo *info, Eant_Element *element,
                                                          int32_t number, double scale,
                                                          Eant_CoordDefinition *scaleUnits, int32_t overrideFlag,
                                                          int32_t overrideColor, Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementSetSymbolDataScaleAndOverrideColor";
  lower::Clear(err);
  if (!scaleUnits) return lower::Report(err, reporter, 1, "Invalid input symbolScaleUnits");
  lower::CalleeReport inner;
  // The units come before the scale because the scale is taken in the units the element has when
  // its keyword is applied. Passing everything in one list also leaves one finishing step for all
  // the changes.
  eant_SymbolElementSetValues(info, element, conversion, &inner, EANT_ELEMKEY_SCALEUNITS, scaleUnits->coordSys,
                              Text(scaleUnits->units), EANT_ELEMKEY_SYMBOLSCALE, scale, EANT_ELEMKEY_SYMBOLDATA,
                              number, EANT_ELEMKEY_OVERRIDECOLOR, overrideFlag, overrideColor, EANT_ELEMKEY_END);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolElementSetValues");
} TAVIRON_GUARD_VOID(err)

// Makes the element's symbol, size and override colour current (codes 1 to 8).
static int32_t SelectSymbol(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element,
                            Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err) {
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return 0;
  }
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return 0;
  if (!info->symbolLib) {
    lower::Report(err, reporter, 4, "Invalid symbolLib in input annotation info");
    return 0;
  }
  const Eant_Symbol *symbol = RecordOf(element);
  lower::CalleeReport inner;
  // The steps run in sequence and stop at the first failure, without undoing what the earlier ones
  // selected.
  eant_SetSelectedStylesFromSymbolData(info, symbol->symbolData, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedStylesFromSymbolData");
    return 0;
  }
  // An element without scale units has no unit to express its size in, so the currently selected
  // size is left alone and the work goes on with the colour.
  if (const Eant_CoordDefinition *units = element->scaleUnits;
      units && !eant_SetSelectedSymbolScaleAndScaleUnits(info, symbol->scale, units->coordSys, Text(units->units),
                                                         &inner)) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_SetSelectedSymbolScaleAndScaleUnits");
    return 0;
  }
  if (!eant_SetSelectedSymbolOverrideColorFromLocal(info, symbol->colorOverrideFlag, symbol->overrideColor, &inner)) {
    lower::ReportCallee(err, inner, reporter, 7, "eant_SetSelectedSymbolOverrideColorFromLocal");
    return 0;
  }
  // The callback runs last, so that it finds the symbol, size and colour already selected. It is
  // optional; eant_SymbolElementSelectSymbolDataOnly passes none.
  if (update) {
    update(updateData, &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 8, "Error returned from dialogUpdate");
      return 0;
    }
  }
  // 16 is the result on success and 0 on each failure above.
  // eant_SymbolElementSelectSymbolDataOnly hands it to its caller, while
  // eant_SymbolElementSelectSymbolData drops it.
  return 16;
}

void eant_SymbolElementSelectSymbolData(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                        Eant_StyleUpdateFunction update, void *updateData,
                                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // __func__ is passed so that an error from the shared routine names the entry point that was
  // called.
  SelectSymbol(__func__, info, element, update, updateData, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_SymbolElementSelectSymbolDataOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SelectSymbol(__func__, info, element, nullptr, nullptr, err);
} TAVIRON_GUARD(err, 0)

void eant_SymbolElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementCopyStyleBetweenLibs";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  Eant_Symbol *symbol = RecordOf(element);
  // -1 means that no colour was ever set, so there is nothing to carry over.
  if (symbol->overrideColor == -1) return;
  // With the override off the colour is not drawn: a number that names no colour of the source is
  // left as it is instead of failing the move of the whole element.
  if (symbol->colorOverrideFlag != 1 && !eant_ColorLookupInLibrary(from, symbol->overrideColor, nullptr)) return;
  lower::CalleeReport inner;
  // The same colour may have another number in the target library, so the record must take the
  // returned one. It is assigned after the check, and a failed copy leaves the number that is
  // valid in the source library.
  const int32_t number = eant_ColorCopyBetweenLibs(symbol->overrideColor, from, to, &inner);
  if (inner || number < 0) return lower::ReportCallee(err, inner, reporter, 4, "eant_ColorCopyBetweenLibs");
  symbol->overrideColor = number;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementCopySymbolDataBetweenLibs(Eant_Element *element, Eant_SymbolLibrary *from,
                                                 Eant_SymbolLibrary *to, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementCopySymbolDataBetweenLibs";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  Eant_Symbol *symbol = RecordOf(element);
  lower::CalleeReport inner;
  // There is no early return for -1 here, unlike the colour above: the number goes to the copy as
  // it is, and a negative result counts as a failure.
  const int32_t number = eant_SymbolDataCopyBetweenLibs(symbol->symbolData, from, to, &inner);
  if (inner || number < 0) return lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataCopyBetweenLibs");
  symbol->symbolData = number;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementUpdateInfo";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  lower::CalleeReport inner;
  double orientation = 0, scale = 0;
  // Reads the placement with the element transform folded in; the store below writes it back with
  // the transform reset. A scale of 2 under an element transform that enlarges by 3 becomes a
  // scale of 6 with no transform, so the symbol stays where it was on the map.
  CoordPtr centre(eant_GetSymbolLocationData(element, nullptr, conversion, &orientation, &scale, &inner));
  if (!centre) return lower::ReportCallee(err, inner, reporter, 4, "eant_GetSymbolLocationData");
  eant_SymbolElementSetLocationData(element, centre.get(), orientation, scale, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolElementSetLocationData");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementReplaceValues";
  lower::Clear(err);
  if (!Checked(reporter, source, "Invalid input element", "Invalid symbol info", err)) return;
  // A target without a record of its own (the new element a backup fills) becomes a symbol element;
  // one holding a record must be a symbol element, whose record takes the copy.
  if ((!target || target->info) && !Checked(reporter, target, "Invalid input element", nullptr, err)) return;
  lower::CalleeReport inner;
  // The general part is replaced first and the record after it. If copying the record fails, the
  // general values of the target have already changed.
  eant_ElementReplaceValues(source, target, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementReplaceValues");
  // A target with a record has it overwritten in place and gets the same pointer back. A target
  // without one passes null, and the copy makes a new record for it.
  Eant_Symbol *copy = eant_SymbolCopy(RecordOf(source), RecordOf(target), &inner);
  if (!copy) return lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolCopy");
  target->info = copy;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementConvertToMap";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  if (!conversion) return lower::Report(err, reporter, 4, "Invalid input coordConvert");
  MapPlacement placement{};
  // The placement has to be computed while the element still has its old units, because those are
  // what the stored numbers mean. Once the units are changed below, the same numbers would be read
  // as map units.
  if (!MapPlacementOf(reporter, element, nullptr, conversion, placement, err)) return;
  lower::CalleeReport inner;
  // Both definitions become map units, so that the centre and the scale can be stored as map
  // values without a further conversion. The call may return another object than it was given,
  // hence the result is written back through the pointer.
  for (Eant_CoordDefinition **units : {&element->scaleUnits, &element->positionUnits}) {
    Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(*units, EEVG_MAP, conversion->mapUnits, &inner);
    if (!set || inner) return lower::ReportCallee(err, inner, reporter, 9, "eant_CoordDefinitionSetValues");
    *units = set;
  }
  eant_SymbolElementSetLocationData(element, &placement.centre, placement.orientation, placement.scale, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 10, "eant_SymbolElementSetLocationData");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                    Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *,
                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementTransformMap";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  lower::CalleeReport inner;
  // Notes which of the position and scale are in map units before Rename changes them. An element
  // with neither has nothing to reproject, and only its box is recomputed.
  const element::MapUnits mapped(element);
  if (mapped.Any()) {
    MapPlacement map{};
    if (!MapPlacementOf(reporter, element, nullptr, from, map, err)) return;
    // own starts as the present placement in element units, so whatever is not in map units keeps
    // its value. With the position in map units and the scale in page units, the centre moves and
    // the scale stays.
    MapPlacement own = map;
    if (!ToElementUnits(reporter, 9, element, from, own, err)) return;
    const double s = map.scale != 0.0 ? map.scale : 1.0;
    lower::PolynomialPtr frame(eant_AffinePolynomialCreate(&map.centre, map.orientation, s, s, &inner));
    if (!frame) return lower::ReportCallee(err, inner, reporter, 11, "eant_AffinePolynomialCreate");
    // The frame goes through xform alone, because MapPlacementOf has already applied the element
    // transform. Applying that again would count it twice.
    const lower::PolynomialPtr carried = element::CarryFrame(reporter, 12, xform, frame.get(), err);
    if (!carried) return;
    double length = 0;
    // The orientation is taken from the carried frame whichever of the two units is a map unit,
    // while centre and scale are each taken over under their own condition below.
    AngleAndLength(carried.get(), own.orientation, length);
    if (mapped.position) own.centre = {Constant(carried.get(), 0), Constant(carried.get(), 1)};
    if (mapped.scale) own.scale = map.scale != 0.0 ? length : 0.0;
    // The new unit name is set after the old placement has been read through from, so that the old
    // values are still interpreted in the old units.
    if (!mapped.Rename(reporter, 13, element, mapUnits, err)) return;
    eant_SymbolElementSetLocationData(element, &own.centre, own.orientation, own.scale, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 15, "eant_SymbolElementSetLocationData");
  }
  // Runs even when no value changed, because the box also depends on the conversion, and that is
  // now to.
  eant_ElementBboxComputeAndReset(element, to, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 16, "eant_ElementBboxComputeAndReset");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementIncrementCount";
  lower::Clear(err);
  if (!Checked(reporter, element, "Invalid input element", nullptr, err)) return;
  if (!counts) return lower::Report(err, reporter, 3, "Invalid input elementInfo");
  ++counts->total;
  ++counts->symbols;
} TAVIRON_GUARD_VOID(err)

const char *eant_SymbolElementGetTypeString(Eant_Element *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Every call makes a new copy on the heap, so despite the const return type the caller has a
  // string to free.
  char *text = estr_Duplicate("Symbol");
  if (!text) lower::Report(err, "eant_SymbolElementGetTypeString", 1, "Error allocating type string");
  return text;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SymbolElementCanBeFlipped(Eant_Element *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return 0;
} TAVIRON_GUARD(err, 0)

void eant_SymbolElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                            void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolElementFlip";
  lower::Clear(err);
  if (!flipData) return lower::Report(err, reporter, 1, "Invalid input flipData");
  FlipData flip{};
  // Copying the bytes avoids any demand on the alignment or type of the caller's memory, which
  // must hold at least the size of FlipData. Mode 0 then ends the call before the element is even
  // checked.
  std::memcpy(&flip, flipData, sizeof flip);
  if (flip.mode == 0) return;
  if (!Checked(reporter, element, "Invalid input element", "Invalid symbol info", err)) return;
  lower::CalleeReport inner;
  // The undo entry is recorded before the element is touched, so that it holds the state from
  // before the flip.
  if (!RecordModification(reporter, 2, info, element, err)) return;
  double orientation = 0, scale = 0;
  CoordPtr centre(eant_GetSymbolLocationData(element, nullptr, conversion, &orientation, &scale, &inner));
  if (!centre) return lower::ReportCallee(err, inner, reporter, 4, "eant_GetSymbolLocationData");
  // The polynomial works on map coordinates, so the centre is taken from element units to the map,
  // moved there and converted back. Without a polynomial it makes the round trip and stays in
  // place.
  CoordPtr map(eant_CoordSysConversionTranslateCoord(conversion, element->positionUnits, centre.get(), &inner));
  if (!map) return lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionTranslateCoord");
  if (polynomial && !MapThroughPolynomial(*map, polynomial, reporter, 6, err)) return;
  centre.reset(eant_CoordSysConversionInvTranslateCoord(conversion, element->positionUnits, map.get(), &inner));
  if (!centre) return lower::ReportCallee(err, inner, reporter, 8, "eant_CoordSysConversionInvTranslateCoord");
  if (flip.mode == 2) {
    // With orientation pi/6 a left-right flip gives 5 pi/6. If the top-bottom flag is set as well,
    // the next line turns that into 7 pi/6, so both together add half a turn. The angle is not
    // brought back into a fixed range: a top-bottom flip of 0 gives 2 pi.
    if (flip.leftRight == 1) orientation = M_PI - orientation;
    if (flip.topBottom == 1) orientation = 2 * M_PI - orientation;
  }
  const MapPlacement placement{*centre, orientation, scale};
  // Store writes the placement and recomputes the box. Without an annotation the flip ends there,
  // and FinishFlip is not called.
  if (!Store(reporter, 9, element, placement, conversion, err) || !info) return;
  FinishFlip(reporter, 11, info, element, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
