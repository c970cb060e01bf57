// Symbol definitions: the record's copy, comparison, print and keyword factory, its stored form,
// the numbered slots of a library (kept by the rules of the style kinds' slots), lookups with the
// default-symbol fallback, evaluation through base symbols, copies between libraries, drawing,
// hit test and box, definitions made from groups and the default crosshair.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "eant_designs_internal.h"
#include "eant_edit.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_package_internal.h"
#include "eant_slots_internal.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "eant_symbol_internal.h"
#include "eant_vertex.h"
#include "internal.h"
#include "efio.h"
#include "egda_points.h"
#include "ellm.h"
#include "emsc.h"
#include "keywords.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace slots = taviron::eant::slots;
using namespace taviron::eant;

namespace {

using V = lower::Value;
using Chain = slots::Chain<Eant_SymbolData>;

// The slot helpers receive this as the way to give up a definition, so what they drop goes through
// the same call as DefinitionPtr uses.
void FreeDefinition(Eant_SymbolData **symbolData) { eant_SymbolDataFree(symbolData); }
// Equality test used by slots::Add when duplicates are checked. No report slot is passed on, so a
// comparison that fails counts as "different" and the definition is added as a new one.
bool SameDefinition(const Eant_SymbolData *a, const Eant_SymbolData *b) {
  return eant_SymbolDataCompare(a, b, nullptr) == 1;
}
const Eant_CharStr &NameOf(const Eant_SymbolData &symbolData) { return symbolData.symbolName; }

// Each entry gives a keyword and the types of the arguments that follow it in the variable
// argument list. The handler in eant_SymbolDataSetValues reads them back by position, so a change
// here must be matched there: the base style takes two pointers and then an integer, read as
// arguments 0, 1 and 2.
constexpr lower::Keyword kSymbolKeywords[] = {{EANT_KEY_STYLENAME, {V::Pointer}},
                                              {EANT_KEY_DESCRIPTION, {V::Pointer}},
                                              {EANT_KEY_BASESTYLE, {V::Pointer, V::Pointer, V::Int}},
                                              {EANT_KEY_ELEMENTLIST, {V::Pointer}}};
constexpr lower::KeywordList kSymbolList{{kSymbolKeywords}, "Invalid keyword option for symbol"};

using ConversionPtr = lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>;
using DefinitionPtr = lower::Owned<Eant_SymbolData, eant_SymbolDataFree>;
using BboxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;

// The definitions being copied between libraries on this thread, innermost first: a copy takes
// along the definitions its symbol elements place, so a definition that places itself (directly
// or through others) would be copied again within its own copy for ever.
struct Copying {
  // Compared by address and not owned: the frame must not outlive the definition, which stays in
  // its source library while the copy runs.
  const Eant_SymbolData *definition;
  // The frame that was current when this one was made, null for the outermost copy.
  const Copying *outer;
};
// Per thread, because the nesting it records is that of one call stack; copies running on another
// thread must not look like an outer copy of this one.
thread_local const Copying *tCopying = nullptr;

// Stack guard that puts one definition on the list for as long as its copy runs. Its frame lives
// inside the object, so guards must be destroyed in the reverse order of their making, as local
// variables are.
class CopyingScope {
public:
  // The old head is saved in the frame before the head is moved to this frame; the other way round
  // the frame would point to itself and Loops would never reach the end.
  explicit CopyingScope(const Eant_SymbolData *definition) : frame_{definition, tCopying} { tCopying = &frame_; }
  // Runs on each early return and on exceptions too, so a failed copy leaves no frame behind that
  // would make a later copy look like a loop.
  ~CopyingScope() { tCopying = frame_.outer; }
  // Copying is forbidden because tCopying holds the address of frame_ inside this very object; a
  // second object would restore the head twice.
  CopyingScope(const CopyingScope &) = delete;
  CopyingScope &operator=(const CopyingScope &) = delete;
  // Tells whether the definition is already being copied further out on this thread. It must be
  // asked before the guard for that definition is made, otherwise the definition would find
  // itself.
  static bool Loops(const Eant_SymbolData *definition) {
    for (const Copying *c = tCopying; c; c = c->outer)
      if (c->definition == definition) return true;
    return false;
  }

private:
  Copying frame_;
};

// The library a base reference points into; null after the report (code).
Eant_SymbolLibrary *BaseLibrary(const char *reporter, int32_t code, Eint_InitToolkitData *toolkit,
                                Eant_SymbolLibrary *library, const Eant_Style *base, Eerr_ErrorReport **err) {
  // A null result without an inner report is possible, so the two cases are told apart below and
  // the caller gets a report in both.
  lower::CalleeReport inner;
  Eant_SymbolLibrary *found = eant_SymbolLibraryGetFromStyle(toolkit, library, base, &inner);
  if (!found) {
    if (inner)
      lower::ReportCallee(err, inner, reporter, code, "eant_SymbolLibraryGetFromStyle");
    else
      lower::Report(err, reporter, code, "Invalid input symbol library");
  }
  return found;
}

// The base definition of symbolData in its library; null after the report (code).
const Eant_SymbolData *BaseOf(const char *reporter, int32_t code, Eint_InitToolkitData *toolkit,
                              Eant_SymbolLibrary *&library, const Eant_SymbolData *symbolData,
                              const Chain *chain, Eerr_ErrorReport **err) {
  // The chain holds the definitions already passed on the way here. With A based on B and B based
  // on A, the first visits to A and B pass, and the second visit to A finds A in the chain and
  // stops the recursion that would not end.
  if (Chain::Loops(chain, symbolData)) {
    lower::Report(err, reporter, code, "Base symbol chain loops");
    return nullptr;
  }
  // The library parameter is a reference and is overwritten: it goes in as the library of
  // symbolData and comes out as the one its base lives in, or null on failure. Callers therefore
  // hand in a local copy and use that for the base, keeping their own library for the symbol's own
  // elements.
  if (!(library = BaseLibrary(reporter, code, toolkit, library, symbolData->baseSymbol, err))) return nullptr;
  lower::CalleeReport inner;
  // This lookup falls back to the library's default symbol, so a base number that is out of range
  // yields the default crosshair and not an error.
  const Eant_SymbolData *base = eant_SymbolDataLookup(library, symbolData->baseSymbol, &inner);
  if (!base) lower::ReportCallee(err, inner, reporter, code, "eant_SymbolDataLookup");
  return base;
}

// Flattens a definition and its bases into one new definition that the caller owns. It recurses
// down to the innermost base, copies that, and on the way back appends the elements of each
// derived definition. Name, description and use count of the result are those of the innermost
// definition reached.
Eant_SymbolData *Evaluate(const char *reporter, Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                          const Eant_SymbolData *symbolData, int32_t followExternal, const Chain *chain,
                          Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const Eant_Style *base = symbolData->baseSymbol;
  // The recursion ends at a definition without a base, or at one whose base names a library file
  // when external bases are not to be followed. In the second case the copy keeps its base
  // reference, so callers passing 0 must expect baseSymbol to be set in the result.
  if (!base || (Text(base->fileNodeName) && !followExternal)) {
    Eant_SymbolData *copy = eant_SymbolDataCopy(symbolData, nullptr, &inner);
    if (!copy) lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolDataCopy");
    return copy;
  }
  Eant_SymbolLibrary *baseLibrary = library;
  const Eant_SymbolData *baseData = BaseOf(reporter, 4, toolkit, baseLibrary, symbolData, chain, err);
  if (!baseData) return nullptr;
  // The link lives on this stack frame and points to the caller's link, so the chain needs no
  // allocation and is valid exactly while the recursion below runs.
  const Chain here{symbolData, chain};
  DefinitionPtr result(Evaluate(reporter, toolkit, baseLibrary, baseData, followExternal, &here, err));
  if (!result) return nullptr;
  if (symbolData->elementList) {
    // A copy is appended because the result owns its list, while symbolData still belongs to its
    // library.
    Eant_Element *own = eant_ElementListCopy(symbolData->elementList, nullptr, &inner);
    if (!own) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_ElementListCopy");
      return nullptr;
    }
    // Own elements go behind those of the base, which matches the order in which Render draws
    // them. A base without elements has no list to append to, so the copy itself becomes the list.
    result->elementList = result->elementList
                              ? static_cast<Eant_Element *>(ellm_Add(result->elementList, ELLM_APPEND, own))
                              : own;
  }
  return result.release();
}

// Draws the base first and the symbol's own elements after it, so that the own ones lie on top.
// The report slot must not be null: the result is void and *err is the only sign that the nested
// call failed.
void Render(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
            Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, const Eant_SymbolData *symbolData,
            _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, const Chain *chain,
            Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (symbolData->baseSymbol) {
    Eant_SymbolLibrary *baseLibrary = symbols;
    const Eant_SymbolData *base = BaseOf(reporter, 2, toolkit, baseLibrary, symbolData, chain, err);
    if (!base) return;
    const Chain here{symbolData, chain};
    // Style and symbol numbers in the base's elements count within the base's own library, so the
    // nested call gets that library and its styles; the same number in the caller's libraries
    // could be another style.
    Render(reporter, toolkit, baseLibrary->styleLibrary, baseLibrary, criteria, base, transform, conversion, drawing,
           &here, err);
    // A failure in the base ends the drawing here, before the own elements; since bases come
    // first, a chain that loops is reported before anything is drawn.
    if (*err) return;
  }
  if (symbolData->elementList) {
    eant_ElementListRender(toolkit, styles, symbols, criteria, symbolData->elementList, transform, conversion, drawing,
                           &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListRender");
  }
}

// Hit test over the base and then the own elements, with 1 for a hit. The value 0 stands both for
// "no hit" and for "failed", which is why the report slot must not be null and is read after the
// nested call.
int32_t CoordIn(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, const Eant_SymbolData *symbolData,
                _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                const Chain *chain, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (symbolData->baseSymbol) {
    Eant_SymbolLibrary *baseLibrary = symbols;
    const Eant_SymbolData *base = BaseOf(reporter, 2, toolkit, baseLibrary, symbolData, chain, err);
    if (!base) return 0;
    const Chain here{symbolData, chain};
    // A hit in the base settles the answer and the own elements are not tested any more. As in
    // Render, the base is tested with the styles and symbols of its own library.
    if (CoordIn(reporter, toolkit, baseLibrary->styleLibrary, baseLibrary, criteria, base, transform, conversion,
                coordinate, &here, err))
      return 1;
    if (*err) return 0;
  }
  if (!symbolData->elementList) return 0;
  const Eant_Element *hit = eant_SelectNextElementByCoord(toolkit, styles, symbols, criteria, symbolData->elementList,
                                                          transform, conversion, coordinate, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_SelectNextElementByCoord");
  return hit ? 1 : 0;
}

// The box of the base joined with the box of the own elements, as a new box the caller owns. Null
// means failure here, so err may be null, unlike in Render and CoordIn. A definition with neither
// part has no box and is an error, also when it is met as the base of another one.
Evec_Bbox *Bbox(const char *reporter, Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                const Eant_SymbolData *symbolData, Eant_CoordSysConversion *conversion, const Chain *chain,
                Eerr_ErrorReport **err) {
  if (!symbolData->baseSymbol && !symbolData->elementList) {
    lower::Report(err, reporter, 2, "Input symbolData contains neither a baseSymbol nor internal data");
    return nullptr;
  }
  lower::CalleeReport inner;
  BboxPtr base, own;
  if (symbolData->baseSymbol) {
    Eant_SymbolLibrary *baseLibrary = library;
    const Eant_SymbolData *baseData = BaseOf(reporter, 3, toolkit, baseLibrary, symbolData, chain, err);
    if (!baseData) return nullptr;
    const Chain here{symbolData, chain};
    base.reset(Bbox(reporter, toolkit, baseLibrary, baseData, conversion, &here, err));
    if (!base) return nullptr;
  }
  if (symbolData->elementList) {
    own.reset(eant_ElementListBoundingBoxCompute(symbolData->elementList, conversion, &inner));
    if (!own) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_ElementListBoundingBoxCompute");
      return nullptr;
    }
  }
  // With one part only, its box is handed out as it is; the union is needed just when both exist.
  if (!base) return own.release();
  if (!own) return base.release();
  Evec_Bbox *both = eant_BoundingBoxUnion(base.get(), own.get(), &inner);
  if (!both) lower::ReportCallee(err, inner, reporter, 5, "eant_BoundingBoxUnion");
  return both;
}

// A polyline of two points in symbol space drawn in the line style.
Eant_Element *CrosshairLine(const char *name, double x0, double y0, double x1, double y1, int32_t lineStyle,
                            Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  // The coordinate block belongs to this function and is freed when it returns, whether or not the
  // polyline was made.
  lower::CoordBlockPtr block(efga_BaseCoordBlockCreate(2, 2, 1, 10, err));
  if (!block) return nullptr;
  lower::PointView points;
  // The view gives access to the points inside the block, so the two Set calls below write into
  // the block itself.
  if (!lower::ViewPoints(block->parts[0], points)) {
    lower::Report(err, "eant_SymbolDataCreateDefault", 1, "Invalid coordinate block");
    return nullptr;
  }
  points.Set(0, x0, y0);
  points.Set(1, x1, y1);
  return eant_PolylineElementSetValues(nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, name,
                                       EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, nullptr, EANT_ELEMKEY_POSITIONUNITS,
                                       EEVG_MAP, nullptr, EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block.get(),
                                       EANT_ELEMKEY_LINESTYLE, lineStyle, EANT_ELEMKEY_END);
}

// Adds the crosshair drawn in the line style, named by name (empty for null); its number, -1.
int32_t CreateDefaultWithStyle(const char *reporter, Eant_SymbolLibrary *library, int32_t lineStyle,
                               const char *name, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Needed only while the elements are built; it is freed on each way out of this function.
  ConversionPtr conversion(
      eant_CoordSysConversionSetValues(nullptr, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, "points", nullptr, &inner));
  if (!conversion) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionSetValues");
    return -1;
  }
  // The lines reach from -0.5 to 0.5 around the origin, so the crosshair fills the same unit
  // square that eant_SymbolDataMakeFromGroup scales its groups to.
  Eant_Element *horizontal = CrosshairLine("Horizontal Line", -0.5, 0.0, 0.5, 0.0, lineStyle, conversion.get(), &inner);
  if (!horizontal) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_PolylineElementSetValues");
    return -1;
  }
  Eant_Element *vertical = CrosshairLine("Vertical Line", 0.0, -0.5, 0.0, 0.5, lineStyle, conversion.get(), &inner);
  if (!vertical) {
    // Until the definition takes over the group, the elements are held by plain pointers, so each
    // failure on the way has to free what was made so far by hand.
    eant_ElementListFree(&horizontal);
    lower::ReportCallee(err, inner, reporter, 3, "eant_PolylineElementSetValues");
    return -1;
  }
  // Both lines are joined into one list first, so that they can be handed to the group in a single
  // call and freed in a single call if that fails.
  Eant_Element *lines = static_cast<Eant_Element *>(ellm_Add(horizontal, ELLM_APPEND, vertical));
  // The group is made with its name first and given its children in a second call. This way the
  // group pointer is known when the second call fails, and the parent check below can tell who
  // owns the lines.
  Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion.get(), &inner, EANT_ELEMKEY_NAME,
                                                   "Crosshair", EANT_ELEMKEY_END);
  if (group) eant_GroupElementSetValues(nullptr, group, conversion.get(), &inner, EANT_ELEMKEY_CHILDREN, lines,
                                        EANT_ELEMKEY_END);
  // If the group already took the lines, freeing the group frees them too, and freeing them
  // separately would be a double free. If it did not, their parent is not the group and they must
  // be freed on their own.
  if (!group || inner) {
    if (!group || lines->parent != group) eant_ElementListFree(&lines); // not taken over
    eant_ElementListFree(&group);
    lower::ReportCallee(err, inner, reporter, 4, "eant_GroupElementSetValues");
    return -1;
  }
  DefinitionPtr definition(eant_SymbolDataCreate(&inner));
  if (!definition) {
    eant_ElementListFree(&group);
    lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolDataCreate");
    return -1;
  }
  // From here on the definition owns the group, so later failures need no explicit free:
  // DefinitionPtr takes the elements along.
  definition->elementList = group;
  eant_ElementListReplaceSymbolLib(group, library, nullptr);
  if (!eant_CharStrCreate(name ? name : "", &definition->symbolName, &inner)) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_CharStrCreate");
    return -1;
  }
  // Duplicates are not checked: SameDefinition never finds definitions with elements equal, so a
  // check could not match. slots::Add reports failure with a negative number, whereas the public
  // functions for adding turn that into 0.
  const int32_t number = slots::Add(library->symbolDataList, definition.get(), 0, SameDefinition, FreeDefinition,
                                    &inner);
  if (number < 0) {
    lower::ReportCallee(err, inner, reporter, 7, "eant_SymbolDataAddToList");
    return -1;
  }
  // The list owns the definition once the add has succeeded; without the release it would be freed
  // here while the library still holds it.
  definition.release();
  return number;
}

// The library's list, or null after the report (code).
Edlm_List *ListOf(const char *reporter, Eant_SymbolLibrary *library, Eerr_ErrorReport **err) {
  if (!library) {
    lower::Report(err, reporter, 1, "Invalid input symbol library");
    return nullptr;
  }
  if (!library->symbolDataList) lower::Report(err, reporter, 2, "Invalid symbolData in input symbol library");
  return library->symbolDataList;
}

} // namespace

extern "C" {

// ---- The record ------------------------------------------------------------------------------

Eant_SymbolData *eant_SymbolDataCopy(const Eant_SymbolData *source, Eant_SymbolData *target,
                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataCopy";
  lower::Clear(err);
  // Without a source nothing is changed and the caller's target is handed back, so a non-null
  // result alone does not prove that a copy took place.
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_SymbolData");
    return target;
  }
  lower::CalleeReport inner;
  Eant_SymbolData *made = nullptr;
  // Remembers whether the target was made here. Only such a target is freed on failure; one given
  // by the caller is returned to it, with the fields copied before the failure already changed.
  if (!target && !(target = made = eant_SymbolDataCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataCreate");
    return nullptr;
  }
  auto fail = [&](int32_t code, const char *callee) -> Eant_SymbolData * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (!made) return target;
    eant_SymbolDataFree(&made);
    return nullptr;
  };
  if (source == target) return target;
  target->useCount = source->useCount;
  if (!eant_CharStrCopy(&source->symbolName, &target->symbolName, &inner) ||
      !eant_CharStrCopy(&source->description, &target->description, &inner))
    return fail(3, "eant_CharStrCopy");
  if (source->baseSymbol) {
    // An existing base of the target is passed in to be filled, null asks for a new one. The
    // result is stored only on success, so a failure does not lose the target's pointer.
    Eant_Style *base = eant_StyleCopy(source->baseSymbol, target->baseSymbol, &inner);
    if (!base) return fail(4, "eant_StyleCopy");
    target->baseSymbol = base;
  } else {
    // The source has no base, so an old one in the target must go; otherwise the target would
    // still show the elements of its former base.
    eant_StyleFree(&target->baseSymbol);
  }
  // The new list is complete before the old one is freed. If copying fails, the target keeps its
  // former elements rather than a dangling or empty list.
  Eant_Element *elements = nullptr;
  if (source->elementList && !(elements = eant_ElementListCopy(source->elementList, nullptr, &inner)))
    return fail(5, "eant_ElementListCopy");
  eant_ElementListFree(&target->elementList);
  target->elementList = elements;
  return target;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SymbolDataCompare(const Eant_SymbolData *a, const Eant_SymbolData *b, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataCompare";
  lower::Clear(err);
  // Two null pointers are equal, a null and a definition are not.
  if (!a || !b) return a == b ? 1 : 0;
  // This holds even for a definition compared with itself. As a result the duplicate check in a
  // library can match only definitions without elements, such as the pure references made by
  // eant_SymbolDataAddToLibraryByStyle.
  if (a->elementList || b->elementList) return 0; // definitions with elements are never equal
  lower::CalleeReport inner;
  // Name, description and base decide; the use count is left out because it says nothing about the
  // content. If one of the bases is null, comparing the pointers gives true just when both are
  // null.
  const bool same = eant_CharStrCompare(&a->symbolName, &b->symbolName, &inner) == 1 &&
                    eant_CharStrCompare(&a->description, &b->description, &inner) == 1 &&
                    ((!a->baseSymbol || !b->baseSymbol) ? a->baseSymbol == b->baseSymbol
                                                        : eant_StyleCompare(a->baseSymbol, b->baseSymbol, &inner) == 1);
  if (inner) lower::ReportCallee(err, inner, reporter, 1, "eant_CharStrCompare");
  // A comparison that reported an error counts as "not equal", so that a failure never merges two
  // definitions.
  return same && !inner ? 1 : 0;
} TAVIRON_GUARD(err, 0)

void eant_SymbolDataPrint(const Eant_SymbolData *symbolData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataPrint";
  lower::Clear(err);
  if (!symbolData) return lower::Report(err, reporter, 1, "Invalid input symbolData");
  efio_Printf("SymbolData:\n");
  efio_Printf("   useCount - %ld\n", static_cast<long>(symbolData->useCount));
  // Name and description are printed only when there is text in them.
  if (const char *name = Text(symbolData->symbolName)) efio_Printf("   symbolName - %s\n", name);
  if (const char *text = Text(symbolData->description)) efio_Printf("   description - %s\n", text);
  lower::CalleeReport inner;
  if (symbolData->baseSymbol) {
    eant_StylePrint(symbolData->baseSymbol, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_StylePrint");
  }
  if (symbolData->elementList) {
    eant_ElementListPrint(symbolData->elementList, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListPrint");
  }
} TAVIRON_GUARD_VOID(err)

Eant_SymbolData *eant_SymbolDataSetValues(Eint_InitToolkitData *, Eant_SymbolLibrary *, Eant_SymbolData *symbolData,
                                          Eerr_ErrorReport **err, ...) try {
  static const char *reporter = "eant_SymbolDataSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_SymbolData *made = nullptr;
  // A definition made here is freed again if a keyword fails, while one from the caller stays and
  // keeps the values set before the failing keyword.
  if (!symbolData && !(symbolData = made = eant_SymbolDataCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolDataCreate");
    return nullptr;
  }
  va_list ap;
  va_start(ap, err);
  // ReadKeywords fetches the arguments by the types in kSymbolKeywords and calls the handler for
  // each keyword; a handler that returns false ends the reading, and ended is then false.
  const bool ended = lower::ReadKeywords(kSymbolList, ap, reporter, 11, err, [&](int32_t code, const lower::KeywordValues &v) {
    switch (code) {
      case EANT_KEY_STYLENAME:
      case EANT_KEY_DESCRIPTION:
        if (!eant_CharStrCreate(v.Pointer<const char>(0),
                                code == EANT_KEY_STYLENAME ? &symbolData->symbolName : &symbolData->description,
                                &inner)) {
          lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCreate");
          return false;
        }
        return true;
      case EANT_KEY_BASESTYLE: {
        // The present base is passed in and updated, so a second base keyword changes the base
        // instead of adding another.
        Eant_Style *base = eant_StyleSetValues(symbolData->baseSymbol, v.Pointer<const char>(0),
                                               v.Pointer<const char>(1), v.Int(2), &inner);
        if (!base) {
          lower::ReportCallee(err, inner, reporter, 3, "eant_StyleSetValues");
          return false;
        }
        symbolData->baseSymbol = base;
        return true;
      }
      // Takes whatever the table admits and no case above handles. A keyword added to
      // kSymbolKeywords without a case of its own would land here and have its first argument read
      // as an element list.
      default: { // EANT_KEY_ELEMENTLIST
        Eant_Element *source = v.Pointer<Eant_Element>(0);
        // The definition gets a copy and the caller keeps its own list. A null list is allowed and
        // clears the elements.
        Eant_Element *copy = source ? eant_ElementListCopy(source, nullptr, &inner) : nullptr;
        if (source && !copy) {
          lower::ReportCallee(err, inner, reporter, 4, "eant_ElementListCopy");
          return false;
        }
        // Freed after copying, so that the caller may even pass the list this definition already
        // holds.
        eant_ElementListFree(&symbolData->elementList);
        symbolData->elementList = copy;
        return true;
      }
    }
  });
  va_end(ap);
  if (!ended) {
    if (!made) return symbolData;
    eant_SymbolDataFree(&made);
    return nullptr;
  }
  return symbolData;
} TAVIRON_GUARD(err, nullptr)

// ---- Slots -----------------------------------------------------------------------------------

int32_t eant_SymbolDataAddToListCheckDups(Eant_SymbolData *symbolData, Edlm_List *list, int32_t checkDups,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataAddToListCheckDups";
  lower::Clear(err);
  if (!symbolData) {
    lower::Report(err, reporter, 1, "Invalid input symbolData");
    return 0;
  }
  if (!list) {
    lower::Report(err, reporter, 2, "Invalid input symbolData list");
    return 0;
  }
  lower::CalleeReport inner;
  // After success the list is responsible for symbolData and the caller must not free it. After a
  // reported failure it still belongs to the caller, as the release and free calls at the callers
  // show.
  const int32_t number = slots::Add(list, symbolData, checkDups, SameDefinition, FreeDefinition, &inner);
  if (number < 0) {
    lower::ReportCallee(err, inner, reporter, 3, "edlm_Add");
    // Failure gives 0, which is also the number of the first slot. Callers must look at the report
    // to tell the two apart, as eant_SymbolDataAddToLibraryCheckDups does.
    return 0;
  }
  return number;
} TAVIRON_GUARD(err, 0)

int32_t eant_SymbolDataAddToList(Eant_SymbolData *symbolData, Edlm_List *list, Eerr_ErrorReport **err) try {
  return eant_SymbolDataAddToListCheckDups(symbolData, list, 0, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SymbolDataAddToLibraryCheckDups(Eant_SymbolData *symbolData, Eant_SymbolLibrary *library,
                                             int32_t checkDups, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataAddToLibraryCheckDups";
  lower::Clear(err);
  Edlm_List *list = ListOf(reporter, library, err);
  if (!list) return 0;
  lower::CalleeReport inner;
  // The number alone cannot show a failure because 0 is a valid slot, so the report is tested
  // next.
  const int32_t number = eant_SymbolDataAddToListCheckDups(symbolData, list, checkDups, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolDataAddToListCheckDups");
    return 0;
  }
  return number;
} TAVIRON_GUARD(err, 0)

int32_t eant_SymbolDataAddToLibrary(Eant_SymbolData *symbolData, Eant_SymbolLibrary *library,
                                    Eerr_ErrorReport **err) try {
  return eant_SymbolDataAddToLibraryCheckDups(symbolData, library, 0, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SymbolDataAddToLibraryByStyle(const Eant_Style *style, Eant_SymbolLibrary *library, int32_t checkDups,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataAddToLibraryByStyle";
  lower::Clear(err);
  if (!style) {
    lower::Report(err, reporter, 1, "Invalid input style");
    return 0;
  }
  // A style without a file name already points into the local library, so its number is returned
  // as it is and nothing is added.
  if (!Text(style->fileNodeName)) return style->number; // already local
  lower::CalleeReport inner;
  // An external style becomes a local entry that has no elements or name of its own, only a base
  // reference to the symbol in the other file. Drawing or evaluating the entry follows that
  // reference.
  Eant_SymbolData *reference = eant_SymbolDataCreate(&inner);
  if (!reference) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataCreate");
    return 0;
  }
  if (!(reference->baseSymbol = eant_StyleCopy(style, nullptr, &inner))) {
    eant_SymbolDataFree(&reference);
    lower::ReportCallee(err, inner, reporter, 3, "eant_StyleCopy");
    return 0;
  }
  const int32_t number = eant_SymbolDataAddToLibraryCheckDups(reference, library, checkDups, &inner);
  if (inner) {
    // A failed add leaves the reference with this function, so it is freed here; after success the
    // library holds it.
    eant_SymbolDataFree(&reference);
    lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataAddToLibraryCheckDups");
    return 0;
  }
  return number;
} TAVIRON_GUARD(err, 0)

int32_t eant_SymbolDataAddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataAddToLocalLibrary";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return 0;
  }
  lower::CalleeReport inner;
  // Duplicates are checked because the same external symbol may be placed many times. References
  // have no elements, so two of them with an equal base compare as equal and need not fill a slot
  // each.
  const int32_t number = eant_SymbolDataAddToLibraryByStyle(style, info->symbolLib, 1, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataAddToLibraryByStyle");
  return inner ? 0 : number;
} TAVIRON_GUARD(err, 0)

void eant_SymbolDataDeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataDeleteFromList";
  lower::Clear(err);
  if (number < 0) return lower::Report(err, reporter, 1, "Invalid input symbolData");
  if (!list) return lower::Report(err, reporter, 2, "Invalid input symbolData list");
  if (number >= slots::Count(list)) return lower::Report(err, reporter, 3, "Invalid symbolData list");
  slots::Release<Eant_SymbolData>(list, number, FreeDefinition);
} TAVIRON_GUARD_VOID(err)

void eant_SymbolDataDeleteFromLibrary(int32_t number, Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataDeleteFromLibrary";
  lower::Clear(err);
  if (!library) return lower::Report(err, reporter, 1, "Invalid input symbolLib");
  lower::CalleeReport inner;
  eant_SymbolDataDeleteFromList(number, library->symbolDataList, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataDeleteFromList");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolDataReplaceInLibrary(Eant_SymbolData *symbolData, int32_t number, Eant_SymbolLibrary *library,
                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataReplaceInLibrary";
  lower::Clear(err);
  if (!library || !library->symbolDataList) return lower::Report(err, reporter, 1, "Invalid input symbolLib");
  if (!symbolData) return lower::Report(err, reporter, 3, "Invalid input symbolData");
  // Slot numbers run from 0 to count - 1: with 3 slots, 0 to 2 are accepted and 3 is reported.
  // Replacing cannot add a slot at the end.
  const int32_t count = slots::Count(library->symbolDataList);
  if (number < 0 || number >= count)
    return lower::Report(err, reporter, 4, "Invalid input symbolDataNum.  Must be between 0 and %d", count - 1);
  // On success the library takes over symbolData, and eant_SymbolDataReplaceBetweenLibraries lets
  // go of its pointer for that reason. After any of the reports above the caller still owns it.
  slots::Replace(library->symbolDataList, number, symbolData, FreeDefinition);
} TAVIRON_GUARD_VOID(err)

// ---- Lookups ---------------------------------------------------------------------------------

Eant_SymbolData *eant_SymbolDataLookupInList(Edlm_List *list, int32_t number, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) {
    lower::Report(err, "eant_SymbolDataLookupInList", 1, "Invalid input symbolDataList");
    return nullptr;
  }
  // A number outside the list yields null without a report. eant_SymbolDataLookupInLibrary relies
  // on this to fall back quietly to the default symbol.
  if (number < 0 || number >= slots::Count(list)) return nullptr;
  return slots::At<Eant_SymbolData>(list, number);
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolData *eant_SymbolDataLookupInLibrary(Eant_SymbolLibrary *library, int32_t number,
                                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataLookupInLibrary";
  lower::Clear(err);
  Edlm_List *list = ListOf(reporter, library, err);
  if (!list) return nullptr;
  // The plain case ends here. Everything below deals with a number that has no definition: take a
  // 3-slot library with no default yet and a lookup of 7. The warning is printed, a crosshair is
  // added, its number is stored as the default and the crosshair is returned; a later lookup of 9
  // goes straight to the stored default.
  if (Eant_SymbolData *found = eant_SymbolDataLookupInList(list, number, nullptr)) return found;
  lower::CalleeReport inner;
  // The default is made when there is none yet, or when the stored number no longer leads to a
  // definition. In the second case it is made again without the warning, as the number is not
  // negative then.
  if (library->defaultSymbolNumber < 0 ||
      !eant_SymbolDataLookupInList(list, library->defaultSymbolNumber, nullptr)) {
    if (library->defaultSymbolNumber < 0) {
      // Said once per library, never handed to the caller.
      const char *name = Text(library->fileNodeName);
      // Kept in a local report, printed and dropped, so the caller's err stays empty and the
      // lookup counts as a success.
      lower::CalleeReport warning;
      lower::Report(&warning, reporter, 3,
                    "A symbol is being referenced that is invalid or has been deleted from symbol library "
                    "\"%s\".  Using default symbol.",
                    name ? name : "Local");
      if (warning) {
        warning->severity = EERR_WARNING;
        eerr_PrintErrorReport(warning.Get(), 1, nullptr);
      }
    }
    // This changes the library: a mere lookup can add a colour, a line style and a symbol to it.
    // Code that walks the slots while looking up must allow for that.
    const int32_t made = eant_SymbolDataCreateDefaultAndStyles(library, &inner);
    if (made < 0) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataCreateDefaultAndStyles");
      return nullptr;
    }
    library->defaultSymbolNumber = made;
  }
  return slots::At<Eant_SymbolData>(list, library->defaultSymbolNumber);
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolData *eant_SymbolDataLookup(Eant_SymbolLibrary *library, const Eant_Style *style,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataLookup";
  lower::Clear(err);
  if (!style) {
    lower::Report(err, reporter, 1, "Invalid input symbol style");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The library lookup replaces a bad number by the default symbol, so failure here mostly means
  // that the library is unusable or that the default could not be made.
  Eant_SymbolData *found = eant_SymbolDataLookupInLibrary(library, style->number, &inner);
  if (inner)
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataLookupInLibrary");
  else if (!found)
    lower::Report(err, reporter, 3, "SymbolData has been deleted");
  return inner ? nullptr : found;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SymbolDataLookupInLibraryByName(Eant_SymbolLibrary *library, const char *name,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataLookupInLibraryByName";
  lower::Clear(err);
  if (!library) {
    lower::Report(err, reporter, 1, "Invalid input symbol library");
    return -1;
  }
  if (!library->symbolDataList) {
    lower::Report(err, reporter, 2, "Invalid symbolDataList in input symbol library");
    return -1;
  }
  if (!name) {
    lower::Report(err, reporter, 3, "Invalid input symbolData name");
    return -1;
  }
  // A search without the default fallback, so a name that is not there is an error and gives -1.
  const int32_t number = slots::ByName<Eant_SymbolData>(library->symbolDataList, name, NameOf);
  if (number < 0) lower::Report(err, reporter, 5, "Requested symbolData \"%s\" not found", name);
  return number;
} TAVIRON_GUARD(err, -1)

int32_t eant_SymbolDataGetNumberByName(const char *libraryName, const char *symbolName, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataGetNumberByName";
  lower::Clear(err);
  if (!libraryName || !symbolName) {
    lower::Report(err, reporter, 1, "Invalid input name");
    return -1;
  }
  lower::CalleeReport inner;
  Eant_SymbolLibrary *library = eant_SymbolLibraryLookupByName(eint_GetInit(), libraryName, &inner);
  if (!library) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolLibraryLookupByName");
    return -1;
  }
  // Read once before the loop, because the lookup inside may add a default symbol; slots past this
  // count are not visited.
  const int32_t count = slots::Count(library->symbolDataList);
  for (int32_t i = 0; i < count; ++i) {
    // Since the lookup falls back, a slot without a definition is compared under the name of the
    // default symbol and does not end the search.
    const Eant_SymbolData *symbolData = eant_SymbolDataLookupInLibrary(library, i, &inner);
    if (!symbolData) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolDataLookupInLibrary");
      return -1;
    }
    if (const char *name = Text(symbolData->symbolName); name && std::strcmp(name, symbolName) == 0) return i;
  }
  lower::Report(err, reporter, 4, "Symbol %s not found in library %s", symbolName, libraryName);
  return -1;
} TAVIRON_GUARD(err, -1)

Edlm_List *eant_SymbolDataGetNamedFromList(Edlm_List *list, const char *fileNodeName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return slots::Named<Eant_SymbolData>("eant_SymbolDataGetNamedFromList", list, fileNodeName, NameOf, err);
} TAVIRON_GUARD(err, nullptr)

Edlm_List *eant_SymbolDataGetNamedFromLibrary(Eant_AnnotationInfo *info, const char *libraryName,
                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataGetNamedFromLibrary";
  lower::Clear(err);
  Eant_SymbolLibrary *library = nullptr;
  lower::CalleeReport inner;
  if (libraryName) {
    // A named library can be found without annotation info, using the global toolkit data; info is
    // required only when no name is given and its own symbol library is meant.
    library = eant_SymbolLibraryLookupByName(info ? info->initToolkitData : eint_GetInit(), libraryName, &inner);
    if (!library) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolLibraryLookupByName");
      return nullptr;
    }
  } else if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return nullptr;
  } else {
    library = info->symbolLib;
  }
  // Annotation info without a symbol library is no error: the result is null with an empty report.
  if (!library) return nullptr;
  // For the library of info the name is null.
  Edlm_List *named = eant_SymbolDataGetNamedFromList(library->symbolDataList, libraryName, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataGetNamedFromList");
  return named;
} TAVIRON_GUARD(err, nullptr)

// ---- Evaluation, copies and use ----------------------------------------------------------------

Eant_SymbolData *eant_SymbolDataEvaluate(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                         const Eant_SymbolData *symbolData, int32_t followExternal,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataEvaluate";
  lower::Clear(err);
  if (!symbolData) {
    lower::Report(err, reporter, 1, "Invalid input symbolData");
    return nullptr;
  }
  return Evaluate(reporter, toolkit, library, symbolData, followExternal, nullptr, err);
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SymbolDataCopyBetweenLibrariesExternal(int32_t number, Eant_SymbolLibrary *source,
                                                    Eant_SymbolLibrary *target, int32_t followExternal,
                                                    int32_t checkDups, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataCopyBetweenLibrariesExternal";
  lower::Clear(err);
  // Unlike the functions that add a definition, this one answers failure with -1, so the number
  // alone is enough to tell.
  if (!source || !target) {
    lower::Report(err, reporter, 1, "Invalid input symbol library");
    return -1;
  }
  lower::CalleeReport inner;
  const Eant_SymbolData *found = eant_SymbolDataLookupInLibrary(source, number, &inner);
  if (!found) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataLookupInLibrary");
    return -1;
  }
  // Copying the elements further down also copies the symbols they place, which leads back into
  // this function. A definition met again while its own copy is still running is reported, where
  // the recursion would otherwise not end.
  if (CopyingScope::Loops(found)) {
    lower::Report(err, reporter, 4, "Base symbol chain loops");
    return -1;
  }
  // Stays in force until the function returns and so covers both nested copies: that of an
  // external base and those of the symbols placed by the elements.
  const CopyingScope copying(found);
  Eint_InitToolkitData *toolkit = eint_GetInit();
  // Evaluated without following external bases: local bases are merged into the result, because
  // their numbers would mean nothing in the target, while a base in another file stays as a
  // reference.
  DefinitionPtr result(eant_SymbolDataEvaluate(toolkit, source, found, 0, &inner));
  if (!result) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolDataEvaluate");
    return -1;
  }
  if (result->baseSymbol && followExternal == 1) {
    Eant_SymbolLibrary *external = BaseLibrary(reporter, 4, toolkit, source, result->baseSymbol, err);
    if (!external) return -1;
    // A base that leads by its file name back into the source library is reported as a loop and
    // not followed.
    if (external == source) {
      lower::Report(err, reporter, 4, "Base symbol chain loops");
      return -1;
    }
    // The external base is copied into the target first, since its new number there is needed for
    // the reference below. Its own external bases are followed in the same way.
    const int32_t copied = eant_SymbolDataCopyBetweenLibrariesExternal(result->baseSymbol->number, external, target,
                                                                       1, checkDups, &inner);
    if (copied < 0) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolDataCopyBetweenLibrariesExternal");
      return -1;
    }
    // The reference to the other file gives way to a local one with no file name. If the base was
    // number 4 of the file and became 9 in the target, the result now refers to 9 in the target
    // itself.
    eant_StyleFree(&result->baseSymbol);
    if (!(result->baseSymbol = eant_StyleSetValues(nullptr, nullptr, nullptr, copied, &inner))) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_StyleSetValues");
      return -1;
    }
  }
  if (result->elementList) {
    // The elements still carry the style and symbol numbers of the source. They are attached to
    // the target library, then their styles and then their placed symbols are brought over; each
    // step runs only if the one before left no report.
    eant_ElementListReplaceSymbolLib(result->elementList, target, &inner);
    if (!inner && source->styleLibrary) {
      // A target without styles gets an empty style library first, which it keeps even if a later
      // step fails.
      if (!target->styleLibrary && !(target->styleLibrary = eant_StyleLibraryCreate(&inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_StyleLibraryCreate");
        return -1;
      }
      eant_ElementListCopyStyleBetweenLibs(result->elementList, source->styleLibrary, target->styleLibrary, &inner);
    }
    if (!inner) eant_ElementListCopySymbolDataBetweenLibs(result->elementList, source, target, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_ElementListCopySymbolDataBetweenLibs");
      return -1;
    }
  }
  const int32_t added = eant_SymbolDataAddToLibraryCheckDups(result.get(), target, checkDups, &inner);
  // Zero is a valid number, so the report decides. On failure the result is still owned here and
  // is freed on return.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 8, "eant_SymbolDataAddToLibraryCheckDups");
    return -1;
  }
  result.release();
  return added;
} TAVIRON_GUARD(err, -1)

int32_t eant_SymbolDataCopyBetweenLibraries(int32_t number, Eant_SymbolLibrary *source, Eant_SymbolLibrary *target,
                                            int32_t checkDups, Eerr_ErrorReport **err) try {
  // External bases stay references to their file; only local ones are merged into the copy.
  return eant_SymbolDataCopyBetweenLibrariesExternal(number, source, target, 0, checkDups, err);
} TAVIRON_GUARD(err, -1)

int32_t eant_SymbolDataCopyBetweenLibs(int32_t number, Eant_SymbolLibrary *source, Eant_SymbolLibrary *target,
                                       Eerr_ErrorReport **err) try {
  // As above, but always with the duplicate check on.
  return eant_SymbolDataCopyBetweenLibrariesExternal(number, source, target, 0, 1, err);
} TAVIRON_GUARD(err, -1)

void eant_SymbolDataReplaceBetweenLibraries(int32_t sourceNumber, Eant_SymbolLibrary *source, int32_t targetNumber,
                                            Eant_SymbolLibrary *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataReplaceBetweenLibraries";
  lower::Clear(err);
  if (!source || !target) return lower::Report(err, reporter, 1, "Invalid input symbol library");
  lower::CalleeReport inner;
  const Eant_SymbolData *found = eant_SymbolDataLookupInLibrary(source, sourceNumber, &inner);
  if (!found) return lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataLookupInLibrary");
  // The same preparation as for a copy between libraries, but external bases are always kept as
  // references, and the result goes into a given slot instead of a new one.
  DefinitionPtr result(eant_SymbolDataEvaluate(eint_GetInit(), source, found, 0, &inner));
  if (!result) return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolDataEvaluate");
  if (result->elementList) {
    eant_ElementListReplaceSymbolLib(result->elementList, target, &inner);
    if (!inner && source->styleLibrary) {
      if (!target->styleLibrary && !(target->styleLibrary = eant_StyleLibraryCreate(&inner)))
        return lower::ReportCallee(err, inner, reporter, 4, "eant_StyleLibraryCreate");
      eant_ElementListCopyStyleBetweenLibs(result->elementList, source->styleLibrary, target->styleLibrary, &inner);
    }
    if (!inner) eant_ElementListCopySymbolDataBetweenLibs(result->elementList, source, target, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementListCopySymbolDataBetweenLibs");
  }
  eant_SymbolDataReplaceInLibrary(result.get(), targetNumber, target, &inner);
  // The old definition in the slot is given up only when the new one is complete, so a failure in
  // the steps before leaves the target slot as it was.
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_SymbolDataReplaceInLibrary");
  result.release();
} TAVIRON_GUARD_VOID(err)

int32_t eant_SymbolDataCheckForSmartData(int32_t number, Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataCheckForSmartData";
  lower::Clear(err);
  lower::CalleeReport inner;
  const Eant_SymbolData *found = eant_SymbolDataLookupInLibrary(library, number, &inner);
  if (!found) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolDataLookupInLibrary");
    return 0;
  }
  // Here external bases are followed as well, so that smart data inside a base is found even if
  // the symbol has no elements of its own. The evaluated copy is only needed for the test and is
  // freed on return.
  DefinitionPtr evaluated(eant_SymbolDataEvaluate(eint_GetInit(), library, found, 1, &inner));
  if (!evaluated) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataEvaluate");
    return 0;
  }
  const int32_t smart = evaluated->elementList ? eant_ElementListCheckForSmartData(evaluated->elementList, &inner) : 0;
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListCheckForSmartData");
  return smart;
} TAVIRON_GUARD(err, 0)

void eant_SymbolDataRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                           Eant_Criteria *criteria, const Eant_SymbolData *symbolData, _exfr_XForm *transform,
                           Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataRender";
  lower::Clear(err);
  if (!symbolData) return lower::Report(err, reporter, 1, "Invalid input symbolData");
  lower::CalleeReport own;
  // Render reads *err to learn whether the base failed, and the caller may pass a null err. The
  // local report gives it a slot that exists in any case; PassOn then hands the result to the
  // caller.
  Render(reporter, toolkit, styles, symbols, criteria, symbolData, transform, conversion, drawing, nullptr, &own);
  lower::PassOn(err, own);
} TAVIRON_GUARD_VOID(err)

int32_t eant_CoordInSymbolData(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                               Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                               const Eant_SymbolData *symbolData, _exfr_XForm *transform,
                               Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInSymbolData";
  lower::Clear(err);
  if (!symbolData) {
    lower::Report(err, reporter, 1, "Invalid input symbolData");
    return 0;
  }
  lower::CalleeReport own;
  // A local report is used for the same reason as in eant_SymbolDataRender: CoordIn reads it after
  // the nested call.
  const int32_t hit = CoordIn(reporter, toolkit, styles, symbols, criteria, symbolData, transform, conversion,
                              coordinate, nullptr, &own);
  lower::PassOn(err, own);
  return hit;
} TAVIRON_GUARD(err, 0)

Evec_Bbox *eant_SymbolDataGetBbox(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                  const Eant_SymbolData *symbolData, Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataGetBbox";
  lower::Clear(err);
  if (!symbolData) {
    lower::Report(err, reporter, 1, "Invalid input symbolData");
    return nullptr;
  }
  return Bbox(reporter, toolkit, library, symbolData, conversion, nullptr, err);
} TAVIRON_GUARD(err, nullptr)

// ---- Definitions made from groups and the default symbol ---------------------------------------

Eant_SymbolData *eant_SymbolDataMakeFromGroup(Eant_Element *group, Eant_CoordSysConversion *conversion,
                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataMakeFromGroup";
  lower::Clear(err);
  if (!group) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return nullptr;
  }
  if (group->elmType != EANT_GROUP) {
    lower::Report(err, reporter, 2, "Input element is not group");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Scaling and moving below work on this copy, so the group in the drawing is left as it is.
  Eant_Element *copy = eant_ElementCopyElement(group, nullptr, &inner);
  if (!copy) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementCopyElement");
    return nullptr;
  }
  DefinitionPtr definition(eant_SymbolDataCreate(&inner));
  if (!definition) {
    eant_ElementListFree(&copy);
    lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataCreate");
    return nullptr;
  }
  // The definition owns the copy from here on; copy stays in use as a plain pointer to the same
  // elements and must not be freed separately.
  definition->elementList = copy;
  // This writes to the caller's conversion, which keeps the drawing after the return. It has to
  // happen before the box is computed, as that computation uses the conversion.
  if (group->antInfo && conversion && group->antInfo->fakeDrawing) conversion->fakeDrawing = group->antInfo->fakeDrawing;
  BboxPtr box(eant_ElementListBoundingBoxCompute(copy, conversion, &inner));
  if (!box) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_ElementListBoundingBoxCompute");
    return nullptr;
  }
  lower::PointView corners;
  if (!lower::ViewPoints(box.get(), corners) || corners.n < 2) {
    lower::Report(err, reporter, 5, "Invalid bounding box");
    return nullptr;
  }
  // The two corners may come in any order, so the smaller value is taken as the origin and the
  // differences are made positive.
  const double x0 = std::min(corners.X(0), corners.X(1)), y0 = std::min(corners.Y(0), corners.Y(1));
  const double w = std::fabs(corners.X(1) - corners.X(0)), h = std::fabs(corners.Y(1) - corners.Y(0));
  // The longer side sets one scale for both directions, which keeps the proportions. A single
  // horizontal line therefore works, with its width as the side, while a group shrunk to one point
  // has no side to divide by and is refused. The negated test also turns away a side that is not a
  // number.
  const double side = w > h ? w : h;
  if (!(side > 0.0) || !std::isfinite(side)) {
    lower::Report(err, reporter, 6, "Input group has no extent");
    return nullptr;
  }
  // Moves the centre of the box to the origin, then scales the longer side to 1. For corners (2,3)
  // and (6,5), w is 4, h is 2 and side is 4; the centre (4,4) goes to (0,0) and the factor is
  // 0.25, so the symbol spans -0.5 to 0.5 across and -0.25 to 0.25 up.
  lower::PolynomialPtr move(
      eant_TranslatePolynomialCreate(nullptr, -(x0 + 0.5 * w), -(y0 + 0.5 * h), &inner));
  lower::PolynomialPtr scale(move ? eant_ScalePolynomialCreate(nullptr, 1.0 / side, 1.0 / side, &inner)
                                  : nullptr);
  // Each polynomial is made only if the one before exists, so a single test of the last one
  // catches a failure in any of the three, with the report of the step that failed still in inner.
  lower::PolynomialPtr both(scale ? efga_PolynomialComposition(scale.get(), move.get(), &inner) : nullptr);
  if (!both) {
    lower::ReportCallee(err, inner, reporter, 7, "efga_PolynomialComposition");
    return nullptr;
  }
  eant_ElementListUpdateByPoly(nullptr, conversion, copy, both.get(), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 8, "eant_ElementListUpdateByPoly");
    return nullptr;
  }
  if (!eant_CharStrCopy(&group->name, &definition->symbolName, &inner) ||
      !eant_CharStrCopy(&group->description, &definition->description, &inner)) {
    lower::ReportCallee(err, inner, reporter, 9, "eant_CharStrCopy");
    return nullptr;
  }
  return definition.release();
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SymbolDataMakeFromGroupAndAddToLibrary(Eant_SymbolLibrary *library, Eant_Element *group,
                                                    const char *name, Eant_CoordSysConversion *conversion,
                                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataMakeFromGroupAndAddToLibrary";
  lower::Clear(err);
  if (!library) {
    lower::Report(err, reporter, 1, "Invalid input symbol library");
    return -1;
  }
  lower::CalleeReport inner;
  DefinitionPtr definition(eant_SymbolDataMakeFromGroup(group, conversion, &inner));
  if (!definition) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataMakeFromGroup");
    return -1;
  }
  Eant_Element *elements = definition->elementList;
  // Read from the original group, as the copy loses its annotation info in the next step. The
  // group cannot be null here, because eant_SymbolDataMakeFromGroup would have failed on it.
  Eant_AnnotationInfo *info = group->antInfo;
  // A step that failed is reported (a null slot takes no report) and ends the call.
  auto step = [&](int32_t code, const char *callee) {
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, code, callee);
    return false;
  };
  eant_ElementListReplaceAntInfo(elements, nullptr, &inner);
  if (!step(3, "eant_ElementListReplaceAntInfo")) return -1;
  eant_ElementListReplaceSymbolLib(elements, library, &inner);
  if (!step(4, "eant_ElementListReplaceSymbolLib")) return -1;
  // The style numbers in the elements belong to the library of the annotation they came from, so
  // the styles are copied into this library's own style library. Without annotation info there is
  // nothing to copy from and the numbers stay.
  if (info && info->styleLib) {
    // When creating the library fails, step writes the report and the comma expression then
    // returns -1.
    if (!library->styleLibrary && !(library->styleLibrary = eant_StyleLibraryCreate(&inner)))
      return step(5, "eant_StyleLibraryCreate"), -1;
    eant_ElementListCopyStyleBetweenLibs(elements, info->styleLib, library->styleLibrary, &inner);
    if (!step(5, "eant_ElementListCopyStyleBetweenLibs")) return -1;
  }
  if (info && info->symbolLib) {
    // Symbols placed inside the group are brought along too, since their numbers count within the
    // symbol library of the annotation.
    eant_ElementListCopySymbolDataBetweenLibs(elements, info->symbolLib, library, &inner);
    if (!step(6, "eant_ElementListCopySymbolDataBetweenLibs")) return -1;
  }
  eant_ElementListConvertToMap(elements, conversion, &inner);
  if (!step(7, "eant_ElementListConvertToMap")) return -1;
  eant_ElementListSetUnits(elements, EEVG_MAP, nullptr, &inner);
  if (!step(8, "eant_ElementListSetUnits")) return -1;
  // A given name replaces the one copied from the group; with null the definition keeps the name
  // of the group.
  if (name && !eant_CharStrCreate(name, &definition->symbolName, &inner)) return step(9, "eant_CharStrCreate"), -1;
  // The check is on, but a definition with elements never compares as equal, so making a symbol
  // twice from the same group is not recognised as a duplicate.
  const int32_t number = eant_SymbolDataAddToLibraryCheckDups(definition.get(), library, 1, &inner);
  if (!step(10, "eant_SymbolDataAddToLibraryCheckDups")) return -1;
  definition.release();
  return number;
} TAVIRON_GUARD(err, -1)

int32_t eant_SymbolDataCreateDefault(Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataCreateDefault";
  lower::Clear(err);
  if (!ListOf(reporter, library, err)) return -1;
  // Uses line style 0 without checking that it exists; a style library from
  // eant_StyleLibraryCreateDefault has its line style under that number.
  // eant_SymbolDataCreateDefaultAndStyles is the variant that makes its own style first.
  return CreateDefaultWithStyle(reporter, library, 0, "Crosshair symbol", err);
} TAVIRON_GUARD(err, -1)

int32_t eant_SymbolDataCreateDefaultAndStyles(Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataCreateDefaultAndStyles";
  lower::Clear(err);
  if (!ListOf(reporter, library, err)) return -1;
  lower::CalleeReport inner;
  if (!library->styleLibrary && !(library->styleLibrary = eant_StyleLibraryCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_StyleLibraryCreate");
    return -1;
  }
  Eint_InitToolkitData *toolkit = eint_GetInit();
  Eant_StyleLibrary *styles = library->styleLibrary;
  // Built from the inside out: the line style needs the number of the colour, and the crosshair
  // needs the number of the line style, so each is added to the library before the next is made.
  Eant_Color *black = eant_ColorSetValues(toolkit, styles, nullptr, &inner, EANT_KEY_RGB, 0, 0, 0, EANT_KEY_END);
  // Zero is returned for failure and is a valid colour number as well, so the test below looks at
  // the pointer and the report, not at the number.
  const int32_t color = black ? eant_ColorAddToLibrary(black, styles, 1, &inner) : 0;
  if (!black || inner) {
    // If the colour was made but not added, it still belongs to this function. Once added it
    // belongs to the library and stays there, even if a later step fails.
    if (black && inner) eant_ColorFree(&black);
    lower::ReportCallee(err, inner, reporter, 4, "eant_ColorAddToLibrary");
    return -1;
  }
  Eant_LineStyle *line =
      eant_LineStyleSetValues(toolkit, styles, nullptr, &inner, EANT_KEY_STYLEUNITS, EEVG_OUTPUT, "points",
                              EANT_KEY_OVERLINE, 0, 2.0, color, EANT_KEY_LINEPATTERN, 0, 1.0, 0.0, EANT_KEY_END);
  // Added with the duplicate check, like the colour, so that a default made again later can share
  // the styles already in the library.
  const int32_t lineStyle = line ? eant_LineStyleAddToLibrary(line, styles, 1, &inner) : 0;
  if (!line || inner) {
    if (line && inner) eant_LineStyleFree(&line);
    lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleAddToLibrary");
    return -1;
  }
  // The crosshair made here gets an empty name, unlike the one from eant_SymbolDataCreateDefault.
  return CreateDefaultWithStyle(reporter, library, lineStyle, nullptr, err);
} TAVIRON_GUARD(err, -1)

} // extern "C"
