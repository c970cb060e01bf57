// The line styles of a style library, with their compositions, descriptions and line symbols: the
// list kind, the numbered-style family, the exported faces and the registration.
#include "eant_stylefamily_internal.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::style;

namespace {

// The cached renderer style is released here by itself because record::FreeContents does not cover
// it: eant_LineStyleFree calls both. The copy path hands this function to CopyByDesign for the
// same reason.
void DropLineCache(Eant_LineStyle &style) { eevg_LineStyleFree(&style.evaluatedStyle); }
// A composition with count 0 passes whatever its data pointer holds, since no line will be read. A
// positive count needs storage, and a negative count fails: {0, null} is valid, {2, null} is not.
bool ValidComposition(const Eant_LineComposition &c) { return c.count >= 0 && (c.count == 0 || c.data); }

// Describes line styles as a list kind at compile time. CopyList, ToArray and FromArray take it as
// a template argument, and the registration below offers the same members to code that handles
// style kinds generically. LineFamily inherits it and adds what single numbered styles need.
struct LineStyles {
  static constexpr int32_t kCode = kLineStyles;
  // A pointer to member rather than a list, so generic code can reach the right list in whichever
  // library it is given. eant_LibrariesValidate does so with styleLib->*kind.list, and creates the
  // list there when it is null.
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::lineStyles;
  using Record = Eant_LineStyle;
  static constexpr const char *kCreate = "eant_LineStyleCreate", *kCopy = "eant_LineStyleCopy",
                              *kListCopy = "eant_LineStyleListCopy", *kToArray = "eant_LineStyleListToPrivateArray";
  static constexpr const char *kWords = "line style", *kData = "lineStyle", *kArgument = "lineStyle";
  static Eant_LineStyle *Create(Eerr_ErrorReport **err) { return eant_LineStyleCreate(err); }
  static Eant_LineStyle *Copy(const Eant_LineStyle *s, Eant_LineStyle *t, Eerr_ErrorReport **err) {
    return eant_LineStyleCopy(s, t, err);
  }
  static void Free(Eant_LineStyle **style) { eant_LineStyleFree(style); }
  // The form in which styles are written: ToStored puts entries of this design into the array that
  // NewArray allocates. Older forms are still read, through the tables below.
  static constexpr const record::Design &kCurrent = kLineStyle4;
  static void *NewArray(int32_t n) { return NewEntries<LineStyles>(n); }
  static void ToStored(const Eant_LineStyle &style, void *array, int32_t i, int32_t) { PutCurrent<LineStyles>(style, array, i); }
  static bool FromStored(const record::Design &form, void *entry, Eant_LineStyle &style) {
    return TakeEntry<LineStyles>(form, entry, style);
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) {
    return eant_LineStyleListCopy(s, t, err);
  }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_LineStyleListToPrivateArray(list, count, err);
  }
  // This table, kFromArray and kFromArrayNames run in parallel: position i must stand for the same
  // stored form in all three. Positions 2 and 3 share one design and therefore one reader, so the
  // repeated entry is needed to keep position 4 in its place.
  static constexpr const record::Design *kForms[] = {&kLineStyle0, &kLineStyle1, &kLineStyle2, &kLineStyle2,
                                                     &kLineStyle4};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_LineStylePrivate0ArrayToList, eant_LineStylePrivate1ArrayToList, eant_LineStylePrivate2ArrayToList,
      eant_LineStylePrivate2ArrayToList, eant_LineStylePrivate4ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_LineStylePrivate0ArrayToList", "eant_LineStylePrivate1ArrayToList", "eant_LineStylePrivate2ArrayToList",
      "eant_LineStylePrivate2ArrayToList", "eant_LineStylePrivate4ArrayToList"};
  static constexpr const char *kListName = "lineStyles";
  // This name goes into the report when creating the default fails, so it has to match the
  // function that CreateDefault calls.
  static constexpr const char *kCreateDefault = "eant_LineStyleCreateDefault";
  // eant_LibrariesValidate reaches this through the registered kind when the library's line style
  // list is empty. Colours are handled before line styles there, because the default line refers
  // to colour 0.
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_LineStyleCreateDefault(library, err);
  }
};

// The constructor does the work, so nothing else here refers to the object by name. It ties the
// functions of LineStyles to the kind table, through which callers find them by kind code.
const lower::RegisterKind<StyleKindFunctions, LineStyles> kRegistration{kStyleKinds, "lineStyles"};

// Sets the line at position, growing the composition with lines {-1, 0.0}; on failure the
// composition stays as it was.
bool PutLine(Eant_LineComposition &composition, int32_t position, double width, int32_t color,
             const char *reporter, Eerr_ErrorReport **err) {
  // Growth reaches just as far as the position needs. Setting position 3 of a composition with one
  // line allocates four entries, copies entry 0, fills 1 to 3 with {-1, 0.0} and then overwrites
  // entry 3 below.
  if (position >= composition.count) {
    // The new array is allocated before the old one is touched, so a failed allocation can return
    // with the old lines still in place.
    auto *grown = lower::HeapNewArray<Eant_LineDescription>(position + 1);
    if (!grown) {
      lower::Report(err, reporter, 3, "Error reallocating lineComp->data");
      return false;
    }
    for (int32_t i = 0; i <= position; ++i)
      grown[i] = i < composition.count ? composition.data[i] : Eant_LineDescription{-1, 0.0};
    // The old array may go only now, because the loop above still reads the existing lines from
    // it.
    emsc_HeapFree(composition.data);
    composition.data = grown;
    composition.count = position + 1;
  }
  // The record holds the colour first and the width second, the reverse of this function's
  // parameters.
  composition.data[position] = {color, width};
  return true;
}

// A position past this is refused rather than allocated.
constexpr int32_t kMaxLinePosition = 0xffff;

// Guards PutLine for the overline keyword. PutLine itself does not look at the sign or size of a
// position, and a negative one would index before the array, so a caller has to check the range
// first. Positions 0 to 65535 are accepted.
bool SetOverLine(Eant_LineComposition &composition, int32_t position, double width, int32_t color,
                 const char *reporter, Eerr_ErrorReport **err) {
  if (position < 0 || position > kMaxLinePosition) {
    lower::Report(err, reporter, 3, "Invalid overLine position %d", position);
    return false;
  }
  return PutLine(composition, position, width, color, reporter, err);
}


// The cast makes the argument match %ld on platforms where int32_t is not a long.
void PrintDescription(const Eant_LineDescription &line) {
  efio_Printf("LineDescription:\n   color - %ld\n   width - %lg\n", static_cast<long>(line.color), line.width);
}

// With a count of 0 just the heading is printed. The loop relies on data holding count lines;
// eant_LineCompositionPrint checks that before calling.
void PrintComposition(const Eant_LineComposition &composition) {
  efio_Printf("LineComposition:\n");
  for (int32_t i = 0; i < composition.count; ++i) PrintDescription(composition.data[i]);
}

// Supplies Family<LineFamily> with the steps specific to line styles: applying a keyword,
// exchanging one part between two styles, filling in defaults, and building the renderer's style.
// The style's mask ties these together: Apply sets the bit of a part it has stored, and FillTarget
// clears the overline bit once those lines have been handed to the renderer composition.
struct LineFamily : LineStyles {
  using Target = Eevg_LineComposition;
  using Renderer = Eevg_LineStyle;
  static constexpr const char *kPrefix = "eant_LineStyle", *kName = "LineStyle";
  static constexpr auto kSetValues = eant_LineStyleSetValues;
  // Bits 1 to 11 are set and bit 0 is left out. That makes eleven bits, as many as SwapPart has
  // cases, so a further part needs a bit here as well as a case there.
  static constexpr uint32_t kBits = 0xffeu;
  // Lists the argument types that follow each keyword, in the order in which Apply reads them.
  // EANT_KEY_OVERLINE, for example, takes position, width and colour, read there as v.Int(0),
  // v.Double(1) and v.Int(2). A change on one side has to be made on the other too.
  static constexpr lower::Keyword kKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {EANT_KEY_STYLEUNITS, {V::Int, V::Pointer}},
      {EANT_KEY_OVERLINE, {V::Int, V::Double, V::Int}},
      {EANT_KEY_LINEPATTERN, {V::Int, V::Double, V::Double}},
      {EANT_KEY_LINEJOIN, {V::Int}},
      {EANT_KEY_MARKEND, {V::Int}},
      {EANT_KEY_STARTLINEEND, {V::Int}},
      {EANT_KEY_ENDLINEEND, {V::Int}},
      {EANT_KEY_ARROWEND, {V::Double, V::Double, V::Double, V::Int, V::Int}},
      {EANT_KEY_DISPLAYLINE, {V::Int}},
      {EANT_KEY_USESYMBOL, {V::Int}},
      {EANT_KEY_LINESYMBOL,
       {V::Int, V::Pointer, V::Int, V::Pointer, V::Double, V::Double, V::Double, V::Int, V::Pointer, V::Int,
        V::Int}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for lineStyle"};
  static void DropCache(Eant_LineStyle &style) { DropLineCache(style); }
  // Returns a reference to the pointer itself, so the caller can store a new cached style in the
  // record as well as read the present one.
  static Eevg_LineStyle *&Cache(Eant_LineStyle &style) { return style.evaluatedStyle; }

  // Stores one keyword's values. A case returns true once its value is in place and its mask bit
  // is set; leaving the switch by break means failure and leads to the shared report at the end.
  // The bit is set last, so a failing keyword does not mark its part as defined.
  static bool Apply(Eant_LineStyle &style, int32_t code, const lower::KeywordValues &v, const char *reporter,
                    Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    switch (code) {
      case EANT_KEY_STYLEUNITS:
        if (!SetUnits(style.styleUnits, v.Int(0), v.Pointer<const char>(1), &inner)) break;
        style.mask |= EANT_LINE_STYLEUNITS;
        return true;
      case EANT_KEY_OVERLINE:
        // SetOverLine writes its own report into err, so this case returns directly. A break would
        // go on to the shared report, where inner holds nothing about this failure.
        if (!SetOverLine(style.overLines, v.Int(0), v.Double(1), v.Int(2), reporter, err)) return false;
        style.mask |= EANT_LINE_OVERLINES;
        return true;
      case EANT_KEY_LINEPATTERN:
        // The setter hands the pattern back even when it fails: its report tells.
        if (v.Int(0) < 0) break;
        // The position is checked first because a negative one is refused without calling the
        // renderer library. The mark and the space are stored in the style's units here;
        // eant_GetLinePattern turns them into map units later.
        eevg_LinePatternSetValues(&style.linePattern, v.Int(0), v.Double(1), v.Double(2), &inner);
        if (inner) break;
        style.mask |= EANT_LINE_LINEPATTERN;
        return true;
      case EANT_KEY_LINEJOIN:
        style.lineJoin = v.Int(0);
        style.mask |= EANT_LINE_LINEJOIN;
        return true;
      case EANT_KEY_MARKEND:
        style.markEnd = v.Int(0);
        style.mask |= EANT_LINE_MARKEND;
        return true;
      case EANT_KEY_STARTLINEEND:
        style.startLineEnd = v.Int(0);
        style.mask |= EANT_LINE_STARTLINEEND;
        return true;
      case EANT_KEY_ENDLINEEND:
        style.endLineEnd = v.Int(0);
        style.mask |= EANT_LINE_ENDLINEEND;
        return true;
      case EANT_KEY_DISPLAYLINE:
        style.displayLine = v.Int(0);
        style.mask |= EANT_LINE_DISPLAYLINE;
        return true;
      case EANT_KEY_USESYMBOL:
        style.useSymbol = v.Int(0);
        style.mask |= EANT_LINE_USESYMBOL;
        return true;
      case EANT_KEY_ARROWEND: {
        // The result goes through a local variable, so a null return leaves the pointer that the
        // style already holds as it was.
        Eevg_ArrowEnd *arrow = eevg_ArrowEndSetValues(style.arrowEnd, v.Double(0), v.Double(1), v.Double(2),
                                                      v.Int(3), v.Int(4), &inner);
        if (!arrow) break;
        style.arrowEnd = arrow;
        style.mask |= EANT_LINE_ARROWEND;
        return true;
      }
      case EANT_KEY_LINESYMBOL: {
        // The symbol record is created on first use and reused by later calls. The steps that can
        // fail, both units and the symbol reference, come before the plain numbers, so scale,
        // spacing and the rest change just when these have succeeded.
        if (!style.lineSymbol && !(style.lineSymbol = eant_LineSymbolCreate(&inner))) break;
        Eant_LineSymbol &symbol = *style.lineSymbol;
        if (!SetUnits(symbol.scaleUnits, v.Int(0), v.Pointer<const char>(1), &inner) ||
            !SetUnits(symbol.positionUnits, v.Int(2), v.Pointer<const char>(3), &inner) ||
            !SetReference(symbol.symbol, v.Pointer<const Eant_Style>(8), &inner))
          break;
        symbol.scale = v.Double(4);
        symbol.spacing = v.Double(5);
        symbol.offset = v.Double(6);
        symbol.effect = v.Int(7);
        symbol.colorOverrideFlag = v.Int(9);
        symbol.overrideColor = v.Int(10);
        style.mask |= EANT_LINE_LINESYMBOL;
        return true;
      }
      default:
        break;
    }
    // Failures arrive here by break. Inner can be empty, as with a negative pattern position or an
    // unknown keyword, and then the keyword number is what identifies the problem.
    lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of lineStyle", code);
    return false;
  }
  // Exchanges one part between two styles by swapping the fields themselves. Pointers such as
  // arrowEnd and lineSymbol change places without being copied or freed, so each still has one
  // holder afterwards. Neither mask is touched, which leaves the caller to keep the bits in step.
  // An unknown bit does nothing.
  static void SwapPart(Eant_LineStyle &a, Eant_LineStyle &b, uint32_t bit) {
    switch (bit) {
      case EANT_LINE_STYLEUNITS:
        std::swap(a.styleUnits, b.styleUnits);
        break;
      case EANT_LINE_OVERLINES:
        std::swap(a.overLines, b.overLines);
        break;
      case EANT_LINE_LINEPATTERN:
        std::swap(a.linePattern, b.linePattern);
        break;
      case EANT_LINE_LINEJOIN:
        std::swap(a.lineJoin, b.lineJoin);
        break;
      case EANT_LINE_MARKEND:
        std::swap(a.markEnd, b.markEnd);
        break;
      case EANT_LINE_STARTLINEEND:
        std::swap(a.startLineEnd, b.startLineEnd);
        break;
      case EANT_LINE_ENDLINEEND:
        std::swap(a.endLineEnd, b.endLineEnd);
        break;
      case EANT_LINE_ARROWEND:
        std::swap(a.arrowEnd, b.arrowEnd);
        break;
      case EANT_LINE_DISPLAYLINE:
        std::swap(a.displayLine, b.displayLine);
        break;
      case EANT_LINE_USESYMBOL:
        std::swap(a.useSymbol, b.useSymbol);
        break;
      case EANT_LINE_LINESYMBOL:
        std::swap(a.lineSymbol, b.lineSymbol);
        break;
      default:
        break;
    }
  }
  static bool Equal(const Eant_LineStyle &a, const Eant_LineStyle &b) {
    // Shallow copies let the use count and flags be cleared without changing the arguments. The
    // copies share their pointers with a and b, so they must not be freed. Two styles that differ
    // just in having use counts 3 and 0 compare as equal.
    Eant_LineStyle x = a, y = b;
    x.useCount = y.useCount = 0;
    x.flags = y.flags = 0;
    return record::Equal(kLineStyle4Memory, &x, &y);
  }
  // Without a base, the style units are output units unless the style names its own.
  static bool Defaults(Eant_LineStyle &style, Eerr_ErrorReport **err) {
    if (style.mask & EANT_LINE_STYLEUNITS) return true;
    if (!SetUnits(style.styleUnits, EEVG_OUTPUT, nullptr, err)) return false;
    // Sets the bit just as the keyword would, so the default counts as a defined part from here
    // on.
    style.mask |= EANT_LINE_STYLEUNITS;
    return true;
  }
  // The overlaid lines this level defines, as renderer lines: widths in map units, colours of
  // this level's library.
  static bool FillTarget(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_LineStyle &style,
                         Eevg_LineComposition *target, Eant_CoordSysConversion *conversion,
                         const char *reporter, Eerr_ErrorReport **err) {
    // A level without overlaid lines of its own leaves the target as it is and still succeeds.
    if (!(style.mask & EANT_LINE_OVERLINES)) return true;
    lower::CalleeReport inner;
    // The widths are converted with this style's own units and the colours looked up in the
    // library passed along with it. Both have to belong to the same level as the lines, or the
    // numbers would be read in the wrong terms.
    if (!eant_GetLineComposition(toolkit, library, &style.overLines, target, style.styleUnits, conversion,
                                 &inner)) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_GetLineComposition");
      return false;
    }
    // Marks the lines as handed over: calling this again for the same style returns at the first
    // check and does not fill the target a second time.
    style.mask &= ~EANT_LINE_OVERLINES;
    return true;
  }
  static Eevg_LineStyle *NewRenderer(Eerr_ErrorReport **err) { return eevg_LineStyleCreate(err); }
  static void FreeRenderer(Eevg_LineStyle **renderer) { eevg_LineStyleFree(renderer); }
  // Points into the renderer style itself, so the result must not be freed separately and is valid
  // just as long as the renderer.
  static Eevg_LineComposition *TargetOf(Eevg_LineStyle *renderer) { return &renderer->composition; }
  // What the composition does not carry: the dashes in map units, joins and ends, the arrow head,
  // the symbol drawn along the line.
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *library, Eant_LineStyle &style,
                       Eevg_LineStyle *renderer, Eant_CoordSysConversion *conversion, const char *reporter,
                       Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // The dashes go through the same unit conversion as the line widths, so pattern and width stay
    // in proportion on the map.
    if (!eant_GetLinePattern(&style.linePattern, &renderer->pattern, style.styleUnits, conversion, &inner)) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_GetLinePattern");
      return false;
    }
    renderer->lineJoin = style.lineJoin;
    renderer->markEnd = style.markEnd;
    renderer->startLineEnd = style.startLineEnd;
    renderer->endLineEnd = style.endLineEnd;
    if (style.arrowEnd) {
      Eevg_ArrowEnd *arrow = eant_GetArrowEnd(style.arrowEnd, style.styleUnits, conversion, &inner);
      // eant_GetArrowEnd also returns null for a null arrow, without a report. The check above
      // rules that out, so null means failure here.
      if (!arrow) {
        lower::ReportCallee(err, inner, reporter, 6, "eant_GetArrowEnd");
        return false;
      }
      // The converted arrow is complete before the old one is released, so a failed conversion
      // leaves the renderer's arrow alone.
      eevg_ArrowEndFree(&renderer->arrowEnd);
      renderer->arrowEnd = arrow;
    }
    renderer->displayLine = style.displayLine;
    renderer->useSymbol = style.useSymbol;
    // The symbol is built just for a useSymbol of exactly 1 and an existing symbol record. In
    // other cases the flag is still passed on above, but no symbol is made.
    if (style.useSymbol == 1 && style.lineSymbol &&
        !(renderer->lineSymbol = eant_GetLineSymbol(style.lineSymbol, library, conversion, &inner))) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_GetLineSymbol");
      return false;
    }
    return true;
  }
  static bool Move(Eant_LineStyle &style, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                   int32_t unique, bool replace, const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // Rewrites colour numbers so that they name colours of the target library. Lines with colours
    // 3, -1 and 5 have the first and last replaced, while -1 stays because it stands for no
    // colour. If a copy fails part way, the lines before it already carry target numbers.
    for (int32_t i = 0; i < style.overLines.count; ++i) {
      int32_t &color = style.overLines.data[i].color;
      if (color == -1) continue;
      // With replace set the call passes 1 whatever unique says; otherwise the caller's unique is
      // passed through.
      color = eant_ColorCopyBetweenLibraries(color, source, target, replace ? 1 : unique, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_ColorCopyBetweenLibraries for line color");
        return false;
      }
    }
    // With the symbols' override off their colour is not drawn: a number that names no colour of
    // the source is left as it is instead of failing the move.
    if (style.lineSymbol && style.lineSymbol->overrideColor != -1 &&
        (style.lineSymbol->colorOverrideFlag == 1 ||
         eant_ColorLookupInLibrary(source, style.lineSymbol->overrideColor, nullptr))) {
      int32_t &color = style.lineSymbol->overrideColor;
      // Unlike the line colours above, the symbols' colour is copied with a fixed 1, whatever
      // unique and replace say.
      color = eant_ColorCopyBetweenLibraries(color, source, target, 1, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5,
                            "eant_ColorCopyBetweenLibraries for lineSymbol overrideColor");
        return false;
      }
    }
    return true;
  }
  // Printing is best effort: the calls get no report to fill, so a part that cannot be printed
  // does not stop the ones after it. The arrow and the symbol are optional and are left out when
  // absent.
  static void PrintParts(const Eant_LineStyle &style) {
    eant_CoordDefinitionPrint(style.styleUnits, nullptr);
    PrintComposition(style.overLines);
    eevg_LinePatternPrint(&style.linePattern, nullptr);
    efio_Printf("   lineJoin - %d\n   markEnd - %d\n   startLineEnd - %d\n   endLineEnd - %d\n",
                style.lineJoin, style.markEnd, style.startLineEnd, style.endLineEnd);
    if (style.arrowEnd) eevg_ArrowEndPrint(style.arrowEnd, nullptr);
    if (style.lineSymbol) eant_LineSymbolPrint(style.lineSymbol, nullptr);
  }
};

// Evaluates a numbered line style (following external bases) and measures it with measure
// (evaluated style, report) -> map units; 0 whenever something reports.
template <class Measure>
double MeasureLineStyle(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                        int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                        Measure measure) {
  lower::Clear(err);
  if (!toolkit) {
    lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
    return 0;
  }
  lower::CalleeReport inner;
  // The exported function's name is passed in because the family template does the work; reports
  // from inside it then carry the name callers know.
  const Eant_LineStyle *style = Family<LineFamily>::Lookup("eant_LineStyleLookup", library, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_LineStyleLookup");
    return 0;
  }
  // No target is given, so evaluation makes a new style that belongs to this function and has to
  // be freed below. The stored style is not changed by the measuring.
  Eant_LineStyle *evaluated = Family<LineFamily>::Evaluate("eant_LineStyleEvaluate", toolkit, library, style, 1,
                                                           nullptr, conversion, &inner);
  if (!evaluated) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_LineStyleEvaluate");
    return 0;
  }
  // The value is taken before the evaluated style is freed, and the report is examined after that,
  // so the style is released whether or not measuring succeeded.
  const double value = measure(*evaluated, &inner);
  eant_LineStyleFree(&evaluated);
  if (!inner) return value;
  // Passed on unwrapped: the measuring callbacks already report under the exported function's
  // name, and a second layer would repeat it.
  lower::PassOn(err, inner);
  return 0;
}

// The first overlaid line's width in map units, reported (code 4) when the style has none.
double FirstWidth(const Eant_LineStyle &style, Eant_CoordSysConversion *conversion, const char *reporter,
                  Eerr_ErrorReport **err) {
  // The check comes first because the conversion reads data[0]. Later lines are not considered,
  // even when one of them is wider.
  if (style.overLines.count < 1 || !style.overLines.data) {
    lower::Report(err, reporter, 4, "Line style has no widths");
    return 0;
  }
  lower::CalleeReport inner;
  // For the default line style this turns its width of 2.0 points into map units.
  const double width = MapLength(conversion, style.styleUnits, style.overLines.data[0].width, &inner);
  // The width is still returned after a failed conversion, but MeasureLineStyle sees the report
  // and gives its caller 0 instead.
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleX");
  return width;
}

} // namespace

extern "C" {

Eant_LineSymbol *eant_LineSymbolCreate(Eerr_ErrorReport **err) try {
  Eant_LineSymbol *symbol = Create<Eant_LineSymbol>("eant_LineSymbolCreate", "LineSymbol", err);
  // No override colour is -1, because 0 is an ordinary colour number: the default line style uses
  // colour 0.
  if (symbol) symbol->overrideColor = -1;
  return symbol;
} TAVIRON_GUARD(err, nullptr)

Eant_LineSymbol *eant_LineSymbolCopy(const Eant_LineSymbol *source, Eant_LineSymbol *target,
                                     Eerr_ErrorReport **err) try {
  // The empty function stands where line styles pass DropLineCache: a line symbol has no cached
  // renderer form to drop.
  return CopyByDesign<Eant_LineSymbol>(kLineSymbol, source, target, "eant_LineSymbolCopy", "Eant_LineSymbol",
                                       eant_LineSymbolCreate, "eant_LineSymbolCreate", [](Eant_LineSymbol &) {}, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LineSymbolFree(Eant_LineSymbol **symbol) try {
  if (!symbol || !*symbol) return;
  // The contents have to go first, since they are reached through the record that the next line
  // frees.
  record::FreeContents(kLineSymbol, *symbol);
  emsc_HeapFreeEx(symbol);
} TAVIRON_GUARD_QUIET_VOID

Eant_LineStyle *eant_LineStyleCreate(Eerr_ErrorReport **err) try {
  Eant_LineStyle *style = Create<Eant_LineStyle>("eant_LineStyleCreate", "LineStyle", err);
  // A new style is drawn unless the display keyword turns it off.
  if (style) style->displayLine = EMSC_TRUE;
  return style;
} TAVIRON_GUARD(err, nullptr)

// The overlaid lines are copied without shrinking: a destination with more lines than the source
// keeps its extra lines after the source's.
Eant_LineStyle *eant_LineStyleCopy(const Eant_LineStyle *source, Eant_LineStyle *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Holds the merged lines when the target has more of them than the source, and otherwise stays
  // empty. The merge is prepared on the side because CopyByDesign handles the whole record and
  // knows nothing of keeping extra lines.
  Eant_LineComposition lines{};
  if (source && target && source != target && ValidComposition(source->overLines) &&
      ValidComposition(target->overLines) && target->overLines.count > source->overLines.count) {
    // The order matters: the target's lines go in first and the source's are laid over them
    // without shrinking. With target lines A, B, C and a source line X, the result is X, B, C. If
    // either step fails, the target is returned as it was, together with a report.
    if (!eant_LineCompositionCopy(&target->overLines, &lines, 1, nullptr) ||
        !eant_LineCompositionCopy(&source->overLines, &lines, 0, nullptr)) {
      eant_LineCompositionFree(&lines);
      lower::Report(err, "eant_LineStyleCopy", 3, "Error copying Eant_LineStyle");
      return target;
    }
  }
  lower::CalleeReport inner;
  Eant_LineStyle *copy = CopyByDesign(kLineStyle4Memory, source, target, "eant_LineStyleCopy", "Eant_LineStyle",
                                      eant_LineStyleCreate, "eant_LineStyleCreate", DropLineCache, &inner);
  // The merged lines are swapped in just when the copy succeeded. Afterwards lines holds what the
  // copy had before, and the free below releases that. Without a prepared merge its data is null,
  // and the lines made by CopyByDesign stand.
  if (copy && !inner && lines.data) std::swap(copy->overLines, lines);
  eant_LineCompositionFree(&lines);
  lower::PassOn(err, inner);
  return copy;
} TAVIRON_GUARD(err, nullptr)

void eant_LineStyleFree(Eant_LineStyle **style) try {
  if (!style || !*style) return;
  record::FreeContents(kLineStyle4Memory, *style);
  // The cached renderer style is not part of the record design, so freeing the contents alone
  // would leave it behind.
  DropLineCache(**style);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_LineStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<LineStyles>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_LineStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<LineStyles>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LineStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<LineStyles>(kLineStyle0, false, "eant_LineStylePrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_LineStylePrivate1ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<LineStyles>(kLineStyle1, false, "eant_LineStylePrivate1ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_LineStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // Serves two positions of kFromArray, 2 and 3, since both name this design.
  FromArray<LineStyles>(kLineStyle2, false, "eant_LineStylePrivate2ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_LineStylePrivate4ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // This design is also kCurrent, the one ToArray writes, so what is saved now is read back here.
  // It is the one reader in this family that passes true.
  FromArray<LineStyles>(kLineStyle4, true, "eant_LineStylePrivate4ArrayToList", array, count, list,
                                        err);
} TAVIRON_GUARD_VOID(err)

Emif_Design *eant_LineDescriptionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LineDescriptionDesignDefine", {{&kLineDescription}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LineSymbolDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LineSymbolDesignDefine", {{&kLineSymbol}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LineStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // Defines the older stored forms along with the current one. kLineStyle4Memory is absent: it
  // serves copying, comparing and freeing records in memory, not stored arrays.
  return DefineDesigns(dictionary, "eant_LineStyleDesignDefine",
                       {{&kLineStyle0}, {&kLineStyle1}, {&kLineStyle2}, {&kLineStyle4}}, err);
} TAVIRON_GUARD(err, nullptr)

TAVIRON_EANT_FAMILY_FACES(LineStyle, LineFamily, Eant_LineStyle, Eevg_LineComposition,
                          TAVIRON_EANT_CONVERSION, conversion)

Eevg_LineStyle *eant_GetLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  return Family<LineFamily>::Get(__func__, toolkit, library, number, conversion, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_LineStyle *eant_GetLineStylePtr(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                     int32_t number, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err) try {
  return Family<LineFamily>::Ptr(__func__, toolkit, library, number, conversion, err);
}
TAVIRON_GUARD(err, nullptr)

void eant_LineStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // Makes a single line at position 0, 2.0 points wide, in colour 0. The pattern has one entry
  // with mark 1.0 and space 0.0, so there is no gap and the line is solid. Each keyword is
  // followed by the values kKeywords declares for it; the widths and dashes are written as doubles
  // for that reason, and EANT_KEY_END closes the list.
  Family<LineFamily>::AddDefault(__func__, library, "default", err, EANT_KEY_STYLENAME,
                                 "Medium solid default color line", EANT_KEY_STYLEUNITS, EEVG_OUTPUT,
                                 "points", EANT_KEY_OVERLINE, 0, 2.0, 0, EANT_KEY_LINEPATTERN, 0, 1.0, 0.0,
                                 EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

Eant_LineComposition *eant_LineCompositionCreate(int32_t count, Eant_LineComposition *composition,
                                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionCreate";
  lower::Clear(err);
  if (!composition) {
    lower::Report(err, reporter, 1, "Invalid output Eant_LineComposition");
    return nullptr;
  }
  if (count < 0) {
    lower::Report(err, reporter, 2, "Count is less than 0");
    return nullptr;
  }
  // Storage of the right size is kept and merely reset below. Any other size is released first,
  // and a count of 0 ends there with an empty composition.
  if (count == 0 || composition->count != count || !composition->data) {
    eant_LineCompositionFree(composition);
    if (count == 0) return composition;
    // The limit is one more than the highest position: 65536 lines have positions 0 to 65535.
    // Larger counts are refused with the same report as a failed allocation.
    if (count > kMaxLinePosition + 1 || !(composition->data = lower::HeapNewArray<Eant_LineDescription>(count))) {
      lower::Report(err, reporter, 3, "Error allocating lineComp->data");
      return nullptr;
    }
    // Set after the allocation has succeeded, so that count does not promise lines that data
    // cannot hold.
    composition->count = count;
  }
  // This also runs on reused storage, so earlier lines are lost even when the count is unchanged.
  // A caller that wants to keep them has to copy them beforehand.
  for (int32_t i = 0; i < count; ++i) composition->data[i] = {-1, 0.0};
  return composition;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineComposition *eant_LineCompositionSetValues(Eant_LineComposition *composition, int32_t position,
                                                    double width, int32_t color, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionSetValues";
  lower::Clear(err);
  if (!composition) {
    lower::Report(err, reporter, 1, "Invalid input Eant_LineComposition");
    return nullptr;
  }
  // PutLine depends on this check, as it does on the one in SetOverLine. Here an unsuitable
  // position has its own code, 2, while a failed allocation is reported by PutLine as 3.
  if (position < 0 || position > kMaxLinePosition) {
    lower::Report(err, reporter, 2, "Invalid input position");
    return nullptr;
  }
  return PutLine(*composition, position, width, color, reporter, err) ? composition : nullptr;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineComposition *eant_LineCompositionCopy(const Eant_LineComposition *source,
                                               Eant_LineComposition *target, int32_t shrink,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionCopy";
  lower::Clear(err);
  if (!source || !ValidComposition(*source)) {
    lower::Report(err, reporter, 1, "Invalid input Eant_LineComposition");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid output Eant_LineComposition");
    return nullptr;
  }
  if (source == target) return target;
  if (target->count < source->count || (shrink && target->count > source->count) || !ValidComposition(*target)) {
    lower::CalleeReport inner;
    if (!eant_LineCompositionCreate(source->count, target, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_LineCompositionCreate");
      return nullptr;
    }
  }
  for (int32_t i = 0; i < source->count; ++i) target->data[i] = source->data[i];
  return target;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_LineCompositionCompare(const Eant_LineComposition *a, const Eant_LineComposition *b,
                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionCompare";
  lower::Clear(err);
  // Two null compositions count as equal, while null and an existing one differ. Neither case is
  // reported.
  if (!a || !b) return a == b ? 1 : 0;
  if (!ValidComposition(*a)) {
    lower::Report(err, reporter, 1, "First input lineComposition is not valid");
    return 0;
  }
  if (!ValidComposition(*b)) {
    lower::Report(err, reporter, 2, "Second input lineComposition is not valid");
    return 0;
  }
  if (a->count != b->count) return 0;
  // Order matters and widths are compared exactly, without a tolerance.
  for (int32_t i = 0; i < a->count; ++i)
    if (a->data[i].color != b->data[i].color || a->data[i].width != b->data[i].width) return 0;
  return 1;
}
TAVIRON_GUARD(err, 0)

void eant_LineCompositionPrint(const Eant_LineComposition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!composition || !ValidComposition(*composition)) {
    lower::Report(err, "eant_LineCompositionPrint", 1, "Invalid input Eant_LineComposition");
    return;
  }
  PrintComposition(*composition);
}
TAVIRON_GUARD_VOID(err)

Eevg_LineComposition *eant_GetLineComposition(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                              const Eant_LineComposition *composition, Eevg_LineComposition *target,
                                              const Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetLineComposition";
  lower::Clear(err);
  if (!composition || !ValidComposition(*composition)) {
    lower::Report(err, reporter, 1, "Invalid input antLineComp");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid input eevgLineComp");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The target is resized just when the counts differ, so a composition filled earlier can be
  // filled again in place.
  if (target->count != composition->count && !eevg_LineCompositionCreate(composition->count, target, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eevg_LineCompositionCreate");
    return nullptr;
  }
  // Equal counts skip the creation above, so the storage behind the target's count still has to be
  // checked.
  if (target->count > 0 && !target->data) {
    lower::Report(err, reporter, 4, "No data allocated for eevgLineComp");
    return nullptr;
  }
  for (int32_t i = 0; i < composition->count; ++i) {
    const Eant_LineDescription &line = composition->data[i];
    Eevg_LineDescription &out = target->data[i];
    out.width = MapLength(conversion, units, line.width, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleX");
      return nullptr;
    }
    // A target that is filled again may hold a colour from last time; it is released before the
    // new one takes its place. A line colour of -1 fetches none.
    eevg_ColorFree(&out.color);
    if (line.color != -1 && !(out.color = eant_GetColor(toolkit, library, line.color, &inner))) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_GetColor");
      // Lines before the failing one have already been filled. The target still belongs to the
      // caller, who has to release it.
      return nullptr;
    }
  }
  return target;
}
TAVIRON_GUARD(err, nullptr)

Eevg_LinePattern *eant_GetLinePattern(const Eevg_LinePattern *pattern, Eevg_LinePattern *target,
                                      const Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetLinePattern";
  lower::Clear(err);
  if (!pattern || pattern->count < 0 || (pattern->count > 0 && !pattern->data)) {
    lower::Report(err, reporter, 1, "Invalid input inLinePattern");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid input outLinePattern");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (target->count != pattern->count && !eevg_LinePatternCreate(pattern->count, target, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eevg_LinePatternCreate");
    return nullptr;
  }
  if (target->count > 0 && !target->data) {
    lower::Report(err, reporter, 4, "No data allocated for outLinePattern");
    return nullptr;
  }
  for (int32_t i = 0; i < pattern->count; ++i) {
    target->data[i].lineMark = MapLength(conversion, units, pattern->data[i].lineMark, &inner);
    // Skipped when the mark already failed, so that the first report is the one passed on.
    if (!inner) target->data[i].lineSpace = MapLength(conversion, units, pattern->data[i].lineSpace, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleX");
      return nullptr;
    }
  }
  return target;
}
TAVIRON_GUARD(err, nullptr)

Eevg_ArrowEnd *eant_GetArrowEnd(const Eevg_ArrowEnd *arrowEnd, const Eant_CoordDefinition *units,
                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetArrowEnd";
  lower::Clear(err);
  // No arrow is an ordinary case and gives null without a report. Callers that need to tell it
  // from a failure have to check their input or the report.
  if (!arrowEnd) return nullptr;
  lower::CalleeReport inner;
  // Works on a copy because the style's own arrow must stay in style units; converting it in place
  // would scale it again on the next evaluation.
  Eevg_ArrowEnd *copy = eevg_ArrowEndCopy(arrowEnd, nullptr, &inner);
  if (!copy) {
    lower::ReportCallee(err, inner, reporter, 1, "eevg_ArrowEndCopy");
    return nullptr;
  }
  // Just the length depends on the units. The rest of the copy, such as the tip angle, is kept as
  // it is.
  copy->length = MapLength(conversion, units, arrowEnd->length, &inner);
  if (inner) {
    eevg_ArrowEndFree(&copy);
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionScaleX");
  }
  return copy;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineDescription *eant_LineDescriptionCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *line = lower::HeapNew<Eant_LineDescription>();
  if (!line) {
    lower::Report(err, "eant_LineDescriptionCreate", 1, "Error allocating LineDescription");
    return nullptr;
  }
  *line = {-1, 0.0};
  return line;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineDescription *eant_LineDescriptionCopy(const Eant_LineDescription *source, Eant_LineDescription *target,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineDescriptionCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_LineDescription");
    return nullptr;
  }
  lower::CalleeReport inner;
  // When no target is given a new record is made, and the caller has to free it.
  if (!target && !(target = eant_LineDescriptionCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_LineDescriptionCreate");
    return nullptr;
  }
  *target = *source;
  return target;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_LineDescriptionCompare(const Eant_LineDescription *a, const Eant_LineDescription *b,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return a == b ? 1 : 0;
  return a->color == b->color && a->width == b->width ? 1 : 0;
}
TAVIRON_GUARD(err, 0)

void eant_LineDescriptionPrint(const Eant_LineDescription *description, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!description) {
    lower::Report(err, "eant_LineDescriptionPrint", 1, "Invalid input Eant_LineDescription");
    return;
  }
  PrintDescription(*description);
}
TAVIRON_GUARD_VOID(err)

void eant_LineDescriptionFree(Eant_LineDescription **description) try {
  if (description) emsc_HeapFreeEx(description);
}
TAVIRON_GUARD_QUIET_VOID

double eant_LineStyleGetWidth(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetWidth";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) {
                            // The callback receives the evaluated style, so a width inherited from
                            // an external base is measured as well as one the style sets itself.
                            return FirstWidth(style, conversion, reporter, out);
                          });
}
TAVIRON_GUARD(err, 0)

double eant_LineStyleGetArrowWingLength(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        int32_t number, Eant_CoordSysConversion *conversion,
                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetArrowWingLength";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) -> double {
                            // A style without an arrow head at either end simply has no wings: 0
                            // and no report. Once an end asks for an arrow, missing arrow data is
                            // an error, reported below.
                            if (style.startLineEnd != EEVG_ARROW_END && style.endLineEnd != EEVG_ARROW_END)
                              return 0;
                            if (!style.arrowEnd) {
                              lower::Report(out, reporter, 4, "Line style has no arrowEnd");
                              return 0;
                            }
                            lower::CalleeReport inner;
                            const double length =
                                MapLength(conversion, style.styleUnits, style.arrowEnd->length, &inner);
                            if (inner) lower::ReportCallee(out, inner, reporter, 5, "eant_CoordSysConversionScaleX");
                            // The sine gives how far the wing reaches sideways from the line, with
                            // tipAngle in radians: a length of 10 and an angle of pi/6 give 5.
                            // eant_ModifyBboxByLineStyle uses the result as it is, without halving
                            // it.
                            return length * std::sin(style.arrowEnd->tipAngle);
                          });
}
TAVIRON_GUARD(err, 0)

double eant_LineStyleGetMitreLength(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetMitreLength";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) -> double {
                            // Other joins do not project beyond the line the way a mitre does, so
                            // they add nothing.
                            if (style.lineJoin != EEVG_MITRE_JOIN) return 0;
                            const Eant_InitData *package = PackageData(toolkit);
                            if (!package) {
                              lower::Report(out, reporter, 6, "%s", kPackageNotInitialized);
                              return 0;
                            }
                            // The limit is a factor on the line width: a width of 2 and a limit of
                            // 10 would give 20. This is the longest a mitre may get, not the
                            // length at a particular corner. If the width fails, its report makes
                            // the result 0.
                            return FirstWidth(style, conversion, reporter, out) * package->mitreLimit;
                          });
}
TAVIRON_GUARD(err, 0)

double eant_LineStyleGetSymbolScaleAndOffset(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                             int32_t number, Eant_CoordSysConversion *conversion,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetSymbolScaleAndOffset";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) -> double {
                            if (style.useSymbol != 1 || !style.lineSymbol) return 0;
                            const Eant_LineSymbol &symbol = *style.lineSymbol;
                            lower::CalleeReport inner;
                            const double offset = MapLength(conversion, symbol.positionUnits, symbol.offset, &inner);
                            // Not attempted after a failed offset, so the first report survives.
                            const double scale =
                                inner ? 0 : MapLength(conversion, symbol.scaleUnits, symbol.scale, &inner);
                            if (inner) lower::ReportCallee(out, inner, reporter, 5, "eant_CoordSysConversionScaleX");
                            // The symbol's centre lies offset away from the line and half its size
                            // reaches beyond that. The absolute value makes both sides count
                            // alike: an offset of -3 and a scale of 4 give 3 + 2 = 5.
                            return std::fabs(offset) + scale / 2;
                          });
}
TAVIRON_GUARD(err, 0)

void eant_ModifyBboxByLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox, int32_t withArrows,
                                int32_t withMitre, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ModifyBboxByLineStyle";
  lower::Clear(err);
  if (!IsCorners(bbox)) {
    lower::Report(err, reporter, 1, "Invalid input bounding box");
    return;
  }
  lower::CalleeReport inner;
  // Half the width, because the line is centred on its path. From here on d is the furthest reach
  // on one side, and each measure can only raise it. They are not added up, since all start from
  // the same centre line: reaches of 1, 5 and 10 give 10.
  double d = eant_LineStyleGetWidth(toolkit, library, number, conversion, &inner) / 2;
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_LineStyleGetWidth");
    return;
  }
  if (withArrows == 1) {
    d = std::max(d, eant_LineStyleGetArrowWingLength(toolkit, library, number, conversion, &inner));
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_LineStyleGetArrowWingLength");
      return;
    }
  }
  if (withMitre == 1) {
    // The mitre length is a full width times a factor, so it is halved like the line width. The
    // arrow's wing above is already a reach to one side.
    d = std::max(d, eant_LineStyleGetMitreLength(toolkit, library, number, conversion, &inner) / 2);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_LineStyleGetMitreLength");
      return;
    }
  }
  d = std::max(d, eant_LineStyleGetSymbolScaleAndOffset(toolkit, library, number, conversion, &inner));
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleGetSymbolScaleAndOffset");
    return;
  }
  double angle = 0, cx = 0, cy = 0;
  // A box may be turned, and then its corners cannot be pushed outwards along x and y. It is
  // brought upright around the origin first, and angle, cx and cy keep what is needed to put it
  // back.
  const lower::MatrixPtr ortho(eant_OrthoBboxAtOrigin(bbox, &angle, &cx, &cy, &inner));
  if (!ortho) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_OrthoBboxAtOrigin");
    return;
  }
  // The signs follow the corner order low-low, low-high, high-high, high-low, the same order
  // eant_SetAntBoundingBox writes. Another order would push some corners inwards. With d = 1,
  // corner (-5, -2) becomes (-6, -3) and (5, 2) becomes (6, 3).
  constexpr double kSide[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (int32_t c = 0; c < 4; ++c) {
    lower::At<double>(*ortho, 0, c) += kSide[c][0] * d;
    lower::At<double>(*ortho, 1, c) += kSide[c][1] * d;
  }
  // The result is written into the caller's box at this last step, so the error returns above come
  // before the box is replaced.
  if (!eant_RotateAndTranslateBbox(ortho.get(), angle, cx, cy, bbox, &inner))
    lower::ReportCallee(err, inner, reporter, 7, "eant_RotateAndTranslateBbox");
}
TAVIRON_GUARD_VOID(err)

Eant_LineSymbol *eant_LineSymbolSetValues(Eant_LineSymbol *symbol, int32_t scaleCoordSys, const char *scaleUnits,
                                          int32_t positionCoordSys, const char *positionUnits, double scale,
                                          double spacing, double offset, int32_t effect, Eant_Style *reference,
                                          int32_t colorOverrideFlag, int32_t overrideColor,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineSymbolSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_LineSymbol *made = nullptr;
  // Remembers in made whether the symbol was created here. On failure that one is freed, while a
  // symbol passed in by the caller is kept; made is then null and freeing it does nothing.
  if (!symbol && !(symbol = made = eant_LineSymbolCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_LineSymbolCreate");
    return nullptr;
  }
  // The conditions are tried in turn and stop at the first failure, so failed names the units that
  // inner reports on.
  const char *failed = !SetUnits(symbol->scaleUnits, scaleCoordSys, scaleUnits, &inner) ? "scaleUnits"
                       : !SetUnits(symbol->positionUnits, positionCoordSys, positionUnits, &inner)
                           ? "positionUnits"
                           : nullptr;
  if (failed) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_CoordDefinitionSetValues for %s",
                         failed);
    eant_LineSymbolFree(&made);
    // The reference has not been taken over yet, so after this return it still belongs to the
    // caller.
    return nullptr;
  }
  symbol->scale = scale;
  symbol->spacing = spacing;
  symbol->offset = offset;
  symbol->effect = effect;
  // Passing in the reference the symbol already holds is allowed: without this test it would be
  // freed and then stored again.
  if (symbol->symbol != reference) eant_StyleFree(&symbol->symbol);
  symbol->symbol = reference; // taken over, not copied
  symbol->colorOverrideFlag = colorOverrideFlag;
  symbol->overrideColor = overrideColor;
  return symbol;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_LineSymbolCompare(const Eant_LineSymbol *a, const Eant_LineSymbol *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return a == b ? 1 : 0;
  // The numbers are compared exactly. The override colour counts even when both flags are off, so
  // two symbols that draw alike can still compare as different.
  return SameUnits(a->scaleUnits, b->scaleUnits) && SameUnits(a->positionUnits, b->positionUnits) &&
                 a->scale == b->scale && a->spacing == b->spacing && a->offset == b->offset &&
                 a->effect == b->effect && a->colorOverrideFlag == b->colorOverrideFlag &&
                 a->overrideColor == b->overrideColor && eant_StyleCompare(a->symbol, b->symbol, nullptr) == 1
             ? 1
             : 0;
}
TAVIRON_GUARD(err, 0)

void eant_LineSymbolPrint(const Eant_LineSymbol *symbol, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineSymbolPrint";
  lower::Clear(err);
  // The heading comes before the null check, so a missing symbol prints just that and is not an
  // error.
  efio_Printf("LineSymbol:\n");
  if (!symbol) return;
  lower::CalleeReport inner;
  eant_CoordDefinitionPrint(symbol->scaleUnits, &inner);
  if (!inner) eant_CoordDefinitionPrint(symbol->positionUnits, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionPrint");
    return;
  }
  efio_Printf("   scale - %lg\n   spacing - %lg\n   offset - %lg\n   effect - %d\n", symbol->scale,
              symbol->spacing, symbol->offset, symbol->effect);
  eant_StylePrint(symbol->symbol, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_StylePrint");
    return;
  }
  // Just a flag of 1 prints as true, matching the test in LineFamily::Move.
  efio_Printf("   colorOverrideFlag - %s\n   overrideColor - %ld\n", symbol->colorOverrideFlag == 1 ? "true" : "false",
              static_cast<long>(symbol->overrideColor));
}
TAVIRON_GUARD_VOID(err)

_exfr_XForm *eant_LineSymbolEffectMakeTransform(int32_t effect, double x, double y, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineSymbolEffectMakeTransform";
  lower::Clear(err);
  // Quarter turns about (x, y); any other value draws the symbol as it is.
  if (effect < EANT_LINESYMBOL_ROTATE90 || effect > EANT_LINESYMBOL_ROTATE270) return nullptr;
  // The effect itself counts the quarter turns: 1 gives 90 degrees, 2 gives 180 and 3 gives 270.
  // The null returned above for other effects carries no report, so a caller has to look at err to
  // tell it from a failure.
  const double angle = effect * (M_PI / 2);
  lower::CalleeReport inner;
  // The turn works about the origin, so (x, y) is moved there first and moved back afterwards. For
  // effect 2 about (10, 0), the point (11, 0) goes to (1, 0), then to (-1, 0) and finally to (9,
  // 0).
  const lower::PolynomialPtr away(eant_TranslatePolynomialCreate(nullptr, -x, -y, &inner));
  if (!away) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_TranslatePolynomialCreate");
    return nullptr;
  }
  const lower::PolynomialPtr turn(eant_RotatePolynomialCreate(nullptr, angle, &inner));
  if (!turn) {
    lower::ReportChained(err, inner, reporter, 2, "Error creating effect polynomial");
    return nullptr;
  }
  const lower::PolynomialPtr back(eant_TranslatePolynomialCreate(nullptr, x, y, &inner));
  if (!back) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_TranslatePolynomialCreate");
    return nullptr;
  }
  // The second argument is the one applied first, so the nesting reads back after turn after away.
  // Swapping the arguments would turn the symbol about another point.
  const lower::PolynomialPtr turned(efga_PolynomialComposition(turn.get(), away.get(), &inner));
  const lower::PolynomialPtr whole(turned ? efga_PolynomialComposition(back.get(), turned.get(), &inner)
                                          : nullptr);
  if (!whole) {
    lower::ReportCallee(err, inner, reporter, 4, "efga_PolynomialComposition");
    return nullptr;
  }
  // The polynomials above are held by owning pointers and go away on return; the transform is
  // handed to the caller, who has to free it.
  _exfr_XForm *transform = exfr_XFormCreateFromAffinePoly(whole.get(), &inner);
  if (!transform) lower::ReportCallee(err, inner, reporter, 5, "exfr_XFormCreateFromAffinePoly");
  return transform;
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"
