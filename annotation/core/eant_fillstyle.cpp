// The fill styles of a style library, with their patterns and pattern fills: the list kind, the
// numbered-style family, the exported faces and the registration.
#include "eant_stylefamily_internal.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::style;

namespace {

// parts are copied and converted member by member.

// A stored array of fill styles: one block holding the entries, then a fill pattern and a pattern
// fill per entry for the entries to point to (so the caller frees the array alone).
constexpr auto kEntrySize = static_cast<std::size_t>(kFillStyle2.size);
constexpr auto kPatternSize = static_cast<std::size_t>(kFillPattern2.size);
constexpr auto kFillSize = static_cast<std::size_t>(kPatternFill.size);
// Each part of the block begins right after a whole number of records of the part before it. The
// entry size must therefore be a multiple of the pattern's alignment, and the pattern size of the
// pattern fill's, or some counts would leave the later parts misaligned.
static_assert(kEntrySize % kFillPattern2.alignment == 0 && kPatternSize % kPatternFill.alignment == 0);

// Reserves a place in all three parts for each entry, whether or not its style has a pattern. That
// lets ToStored find a place from i and count alone, without any table of offsets. The result is
// null for a negative count, for a block over the limit and when the allocation fails.
void *NewFillArray(int32_t count) {
  constexpr std::size_t each = kEntrySize + kPatternSize + kFillSize;
  // The limit is divided instead of the count multiplied, so the test itself cannot overflow. With
  // a limit of 1000 bytes and 300 bytes for each entry the quotient is 3: a count of 3 passes with
  // 900 bytes, a count of 4 is refused.
  if (count < 0 || static_cast<std::size_t>(count) > lower::kMaxBlockBytes / each) return nullptr;
  // A count of 0 still asks for one byte, so that an empty array is a real block the caller can
  // free and a null result keeps its meaning of failure.
  return emsc_HeapMalloc(count ? static_cast<std::size_t>(count) * each : 1);
}

// The cached renderer style is derived from the style's other members, so whatever replaces or
// frees those members has to drop it as well. eant_FillStyleCopy and eant_FillStyleFree both go
// through here.
void DropFillCache(Eant_FillStyle &style) { eevg_FillStyleFree(&style.evaluatedStyle); }

// Gives the shared list templates what they need to know about fill styles: the record type, the
// names used in reports, the stored forms and the functions to call. The member names are a
// contract with those templates, so renaming one here breaks their instantiation.
struct FillStyles {
  static constexpr int32_t kCode = kFillStyles;
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::fillStyles;
  using Record = Eant_FillStyle;
  static constexpr const char *kCreate = "eant_FillStyleCreate", *kCopy = "eant_FillStyleCopy",
                              *kListCopy = "eant_FillStyleListCopy", *kToArray = "eant_FillStyleListToPrivateArray";
  static constexpr const char *kWords = "fill style", *kData = "fillStyle", *kArgument = "fillStyle";
  static Eant_FillStyle *Create(Eerr_ErrorReport **err) { return eant_FillStyleCreate(err); }
  static Eant_FillStyle *Copy(const Eant_FillStyle *s, Eant_FillStyle *t, Eerr_ErrorReport **err) {
    return eant_FillStyleCopy(s, t, err);
  }
  static void Free(Eant_FillStyle **style) { eant_FillStyleFree(style); }
  static constexpr const record::Design &kCurrent = kFillStyle2;
  // The array's entries, with room for their patterns behind them in the same block.
  static void *NewArray(int32_t n) { return NewFillArray(n); }
  // Writes entry i and its parts into a block made by NewFillArray for the same count; a different
  // count would put the parts in the wrong place. With entry size E, pattern size P, fill size F,
  // a count of 3 and i of 1, the entry is at E, the pattern at 3E + P and the pattern fill at 3E +
  // 3P + F.
  static void ToStored(const Eant_FillStyle &style, void *array, int32_t i, int32_t count) {
    // The patterns of entry i stand at place i of the block's second and third parts.
    auto *block = static_cast<uint8_t *>(array);
    uint8_t *entry = block + static_cast<std::size_t>(i) * kEntrySize;
    uint8_t *patterns = block + static_cast<std::size_t>(count) * kEntrySize;
    uint8_t *fills = patterns + static_cast<std::size_t>(count) * kPatternSize;
    PutCurrent<FillStyles>(style, array, i);
    if (const Eant_FillPattern *pattern = style.pattern) {
      uint8_t *storedPattern = patterns + static_cast<std::size_t>(i) * kPatternSize;
      record::PutVersion(kFillPattern2, pattern, storedPattern);
      // The pointer is set after the entry was written, because it has to lead to the copy inside
      // this block. The style's own pattern is freed with the style, while the array may live on.
      record::StoredAt<void *>(kFillStyle2, offsetof(Eant_FillStyle, pattern), entry) = storedPattern;
      if (const Eant_PatternFill *fill = pattern->pattern) {
        uint8_t *storedFill = fills + static_cast<std::size_t>(i) * kFillSize;
        record::PutVersion(kPatternFill, fill, storedFill);
        record::StoredAt<void *>(kFillPattern2, offsetof(Eant_FillPattern, pattern), storedPattern) = storedFill;
      }
    }
  }
  // The pattern (and its pattern fill) of an entry of either form into records of their own; the
  // oldest form's pattern knows only its solid colour.
  static bool FromStored(const record::Design &form, void *entry, Eant_FillStyle &style) {
    // The item is dereferenced without a test, so a form passed here must have a pattern item. Its
    // nested design describes the pattern as that form stores it, which need not match the present
    // Eant_FillPattern.
    const record::Item &patternItem = *record::ItemFor(form, offsetof(Eant_FillStyle, pattern));
    void *&stored = record::StoredAt<void *>(form, offsetof(Eant_FillStyle, pattern), entry);
    if (stored) {
      Eant_FillPattern *pattern = eant_FillPatternCreate(nullptr);
      if (!pattern) return false;
      // A form whose pattern design has no item for a pattern fill gives null here, and the whole
      // step is skipped. The item's own member offset is then used to reach the stored pointer.
      if (const record::Item *fillItem = record::ItemFor(*patternItem.nested, offsetof(Eant_FillPattern, pattern))) {
        void *&storedFill = record::StoredAt<void *>(*patternItem.nested, fillItem->member, stored);
        if (storedFill) {
          Eant_PatternFill *fill = lower::HeapNew<Eant_PatternFill>();
          if (!fill) {
            // Nothing hangs on the new pattern yet, so freeing its block is enough. The stored
            // pointers have not been taken at this point and stay with the entry.
            emsc_HeapFree(pattern);
            return false;
          }
          record::TakeVersion(kPatternFill, storedFill, fill);
          pattern->pattern = fill;
          emsc_HeapFree(Take(storedFill));
        }
      }
      record::TakeVersion(*patternItem.nested, stored, pattern);
      style.pattern = pattern;
      // The stored pattern, like the stored pattern fill above, has to be a heap block of its own,
      // because each is freed by itself here. Entries that point into one shared block, as
      // ToStored lays them out, do not meet this condition.
      emsc_HeapFree(Take(stored));
    }
    return TakeEntry<FillStyles>(form, entry, style);
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) {
    return eant_FillStyleListCopy(s, t, err);
  }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_FillStyleListToPrivateArray(list, count, err);
  }
  // This table and the two after it run in parallel: the form, the reader and the reader's name at
  // one place belong together. Places 0 and 1 share the oldest form, places 2 to 4 share
  // kFillStyle2, so a new stored form needs an entry in all three.
  static constexpr const record::Design *kForms[] = {&kFillStyle0, &kFillStyle0, &kFillStyle2, &kFillStyle2,
                                                     &kFillStyle2};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_FillStylePrivate0ArrayToList, eant_FillStylePrivate0ArrayToList, eant_FillStylePrivate2ArrayToList,
      eant_FillStylePrivate2ArrayToList, eant_FillStylePrivate2ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_FillStylePrivate0ArrayToList", "eant_FillStylePrivate0ArrayToList", "eant_FillStylePrivate2ArrayToList",
      "eant_FillStylePrivate2ArrayToList", "eant_FillStylePrivate2ArrayToList"};
  static constexpr const char *kListName = "fillStyles";
  static constexpr const char *kCreateDefault = "eant_FillStyleCreateDefault";
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_FillStyleCreateDefault(library, err);
  }
};

// Nothing else here refers to this object. Constructing it with kStyleKinds and the key
// "fillStyles" is its whole purpose, so it must stay although it looks unused.
const lower::RegisterKind<StyleKindFunctions, FillStyles> kRegistration{kStyleKinds, "fillStyles"};

// Adds to the list kind what the numbered-style templates need: the keywords, how a keyword
// changes a style, and how a style becomes a renderer object. Creating, copying and freeing are
// inherited from FillStyles. Target and Renderer are one type here, which is why several of the
// hooks below have nothing to do.
struct FillFamily : FillStyles {
  using Target = Eevg_FillStyle;
  using Renderer = Eevg_FillStyle;
  static constexpr const char *kPrefix = "eant_FillStyle", *kName = "FillStyle";
  static constexpr auto kSetValues = eant_FillStyleSetValues;
  // Each bit named here has its own case in SwapPart. A new part needs both, since a bit without a
  // case falls to the default there and nothing is exchanged.
  static constexpr uint32_t kBits =
      EANT_FILL_FILL | EANT_FILL_TRACE | EANT_FILL_PATTERN | EANT_FILL_TRACESTYLE;
  // The place of a value in its list is the index Apply reads it with. The pattern keyword has 14
  // values, at 0 to 13, and its symbol pointer is the twelfth, read as v.Pointer(11). A change of
  // order or type here has to be repeated in Apply.
  static constexpr lower::Keyword kKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {EANT_KEY_FILL, {V::Int, V::Int}},
      {EANT_KEY_TRACE, {V::Int, V::Int}},
      {EANT_KEY_PATTERN,
       {V::Int, V::Int, V::Int, V::Int, V::Int, V::Pointer, V::Int, V::Pointer, V::Double, V::Double,
        V::Double, V::Pointer, V::Int, V::Int}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for fillStyle"};
  static void DropCache(Eant_FillStyle &style) { DropFillCache(style); }
  static Eevg_FillStyle *&Cache(Eant_FillStyle &style) { return style.evaluatedStyle; }

  // Carries out one keyword on the style. The trace keyword is finished at once; the fill and
  // pattern keywords share their first value, the fill flag, and then differ in how the pattern is
  // built. The mask records which parts were set, and FillTarget later works from it.
  static bool Apply(Eant_FillStyle &style, int32_t code, const lower::KeywordValues &v, const char *reporter,
                    Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    if (code == EANT_KEY_TRACE) {
      style.trace = v.Int(0);
      style.traceStyle = v.Int(1);
      // The keyword carries both the flag and the line style number, so both bits are set
      // together, even when the flag is 0 and the number is -1.
      style.mask |= EANT_FILL_TRACE | EANT_FILL_TRACESTYLE;
      return true;
    }
    style.fill = v.Int(0);
    style.mask |= EANT_FILL_FILL | EANT_FILL_PATTERN;
    // Any value but 1 turns filling off, so the pattern is dropped and the keyword's other values
    // are not looked at. The pattern bit is already set above, which makes FillTarget remove the
    // renderer's pattern too.
    if (style.fill != 1) {
      eant_FillPatternFree(&style.pattern);
      return true;
    }
    Eant_FillPattern *pattern = nullptr;
    if (code == EANT_KEY_FILL) {
      // The setter is given the style's present pattern, which may be null, and returns the one to
      // keep. The result stays in a local until it has been tested, so that a failure does not
      // overwrite style.pattern with null.
      pattern = eant_FillPatternSetValues(style.pattern, v.Int(1), &inner);
    } else {
      // The list's symbol reference stays the caller's: the pattern fill takes a copy.
      Eant_Style *symbol = nullptr;
      if (!SetReference(symbol, v.Pointer<const Eant_Style>(11), &inner)) {
        lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of fillStyle", code);
        return false;
      }
      pattern = eant_FillPatternSetAllValues(style.pattern, v.Int(1), v.Int(2), v.Int(3), v.Int(4),
                                             v.Pointer<const char>(5), v.Int(6), v.Pointer<const char>(7),
                                             v.Double(8), v.Double(9), v.Double(10), symbol, v.Int(12),
                                             v.Int(13), &inner);
      // The copy made by SetReference passes to the pattern when the setter succeeds and value 3
      // is 1. In the other cases it still belongs to this function and would leak without this
      // call.
      if (!pattern || v.Int(3) != 1) eant_StyleFree(&symbol); // not taken over
    }
    if (!pattern) {
      lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of fillStyle", code);
      return false;
    }
    style.pattern = pattern;
    return true;
  }
  // Exchanges one part between two styles. Swapping the pattern pointers moves ownership both ways
  // at once, so nothing is copied or freed and the step cannot fail.
  static void SwapPart(Eant_FillStyle &a, Eant_FillStyle &b, uint32_t bit) {
    switch (bit) {
      case EANT_FILL_FILL:
        std::swap(a.fill, b.fill);
        break;
      case EANT_FILL_TRACE:
        std::swap(a.trace, b.trace);
        break;
      case EANT_FILL_PATTERN:
        std::swap(a.pattern, b.pattern);
        break;
      case EANT_FILL_TRACESTYLE:
        std::swap(a.traceStyle, b.traceStyle);
        break;
      default:
        break;
    }
  }
  // Two styles are equal when their names, descriptions, base styles, masks and fill parts agree.
  // A comparison that returns anything but 1 counts as a difference. The use count, the flags and
  // the cached renderer style are left out, so styles that differ in those alone still match.
  static bool Equal(const Eant_FillStyle &a, const Eant_FillStyle &b) {
    return eant_CharStrCompare(&a.styleName, &b.styleName, nullptr) == 1 &&
           eant_CharStrCompare(&a.description, &b.description, nullptr) == 1 &&
           eant_StyleCompare(a.baseStyle, b.baseStyle, nullptr) == 1 && a.mask == b.mask &&
           a.fill == b.fill && a.trace == b.trace && eant_FillPatternCompare(a.pattern, b.pattern, nullptr) == 1 &&
           a.traceStyle == b.traceStyle;
  }
  static bool Defaults(Eant_FillStyle &, Eerr_ErrorReport **) { return true; }
  // Each level turns the numbers it sets into renderer objects of its own library.
  static bool FillTarget(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_FillStyle &style,
                         Eevg_FillStyle *target, Eant_CoordSysConversion *conversion, const char *reporter,
                         Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // The two flags are copied whatever the mask says. The mask governs the pattern and the line
    // style below, which have to be looked up in the library and built.
    target->fill = style.fill;
    target->trace = style.trace;
    if (style.mask & EANT_FILL_PATTERN) {
      eevg_FillPatternFree(&target->pattern);
      // eant_GetFillPattern also returns null for a null pattern, without a report. Testing
      // style.pattern first means that a null result here can be taken as a failure.
      if (style.pattern && !(target->pattern = eant_GetFillPattern(toolkit, library, style.pattern, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetFillPattern");
        return false;
      }
      // Cleared once the pattern has been made, so a further call with this style does not build
      // it again. After a failure the bit is still set.
      style.mask &= ~EANT_FILL_PATTERN;
    }
    // The line style is resolved while the outline is drawn; with trace at 0 the bit stays set and
    // the target's line style is left alone. A number of -1 stands for no line style: the old one
    // is freed and none is made.
    if (style.trace == 1 && (style.mask & EANT_FILL_TRACESTYLE)) {
      eevg_LineStyleFree(&target->traceStyle);
      if (style.traceStyle != -1 &&
          !(target->traceStyle = eant_GetLineStyle(toolkit, library, style.traceStyle, conversion, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetLineStyle");
        return false;
      }
      style.mask &= ~EANT_FILL_TRACESTYLE;
    }
    return true;
  }
  static Eevg_FillStyle *NewRenderer(Eerr_ErrorReport **err) { return eevg_FillStyleCreate(err); }
  static void FreeRenderer(Eevg_FillStyle **renderer) { eevg_FillStyleFree(renderer); }
  // The renderer object is itself the target FillTarget writes to, so there is nothing to unwrap
  // here and nothing left for Complete to add.
  static Eevg_FillStyle *TargetOf(Eevg_FillStyle *renderer) { return renderer; }
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_FillStyle &, Eevg_FillStyle *,
                       Eant_CoordSysConversion *, const char *, Eerr_ErrorReport **) {
    return true;
  }
  // The pattern's colours and the outline's line style move with the fill style: a copy moves
  // them with the caller's flag (the outline only when it is drawn), a replacement the colours
  // with unique 1 and the outline with 0.
  static bool Move(Eant_FillStyle &style, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                   int32_t unique, bool replace, const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // Moves one colour number in place. A number of -1 means no colour and is skipped. Success is
    // judged by the report and not by the returned number, which has already been stored when the
    // test is made.
    auto color = [&](int32_t &number, const char *callee) {
      if (number == -1) return true;
      number = eant_ColorCopyBetweenLibraries(number, source, target, replace ? 1 : unique, &inner);
      if (!inner) return true;
      lower::ReportCallee(err, inner, reporter, 4, callee);
      return false;
    };
    if (Eant_FillPattern *pattern = style.pattern) {
      if (!color(pattern->color, replace ? "eant_ColorCopyBetweenLibraries for color"
                                         : "eant_ColorCopyBetweenLibraries for solid color"))
        return false;
      // With the symbols' override off their colour is not drawn: a number that names no colour of
      // the source is left as it is instead of failing the move.
      const Eant_PatternFill *fill = pattern->pattern;
      // With the flag at 1 the colour is moved in any case, and a number unknown to the source is
      // an error. With the flag at 0 and an overrideColor of 7 that the source lacks, the lookup
      // fails, the move is skipped and the 7 stays.
      if (fill && (fill->colorOverrideFlag == 1 || eant_ColorLookupInLibrary(source, fill->overrideColor, nullptr)) &&
          !color(pattern->pattern->overrideColor,
                 replace ? "eant_ColorCopyBetweenLibraries for patternFill overrideColor"
                         : "eant_ColorCopyBetweenLibraries for pattern override color"))
        return false;
    }
    // A copy with trace 0 and traceStyle 5 keeps the 5 unchanged, while a replacement moves line
    // style 5 even though it is not drawn.
    if (style.traceStyle != -1 && (replace || style.trace == 1)) {
      style.traceStyle =
          eant_LineStyleCopyBetweenLibraries(style.traceStyle, source, target, replace ? 0 : unique, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleCopyBetweenLibraries for traceStyle");
        return false;
      }
    }
    return true;
  }
  static void PrintParts(const Eant_FillStyle &style) {
    efio_Printf("   fill - %s\n   trace - %s\n", style.fill == 1 ? "true" : "false",
                style.trace == 1 ? "true" : "false");
    eant_FillPatternPrint(style.pattern, nullptr);
    efio_Printf("   traceStyle - %ld\n", static_cast<long>(style.traceStyle));
  }
};

} // namespace

// The keywords end up in Apply: fill 1 with 0 as the value for eant_FillPatternSetValues, then
// trace 0 with no line style. eant_FillStyleCreateDefault adds the same style under its own name
// in reports, so the two keyword lists have to be kept alike.
int32_t taviron::eant::style::AddDefaultFill(const char *reporter, Eant_StyleLibrary *library,
                                              Eerr_ErrorReport **err) {
  return Family<FillFamily>::AddDefault(reporter, library, "default", err, EANT_KEY_STYLENAME,
                                        "Filled default color", EANT_KEY_FILL, 1, 0, EANT_KEY_TRACE, 0, -1,
                                        EANT_KEY_END);
}

extern "C" {

Eant_PatternFill *eant_PatternFillCreate(Eerr_ErrorReport **err) try {
  Eant_PatternFill *fill = Create<Eant_PatternFill>("eant_PatternFillCreate", "PatternFill", err);
  // -1 stands for no colour; FillFamily::Move skips such a number, whereas 0 would be taken for
  // the number of a colour.
  if (fill) fill->overrideColor = -1;
  return fill;
} TAVIRON_GUARD(err, nullptr)

Eant_PatternFill *eant_PatternFillCopy(const Eant_PatternFill *source, Eant_PatternFill *target,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PatternFillCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_PatternFill");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  // The parts are copied first, so that a failure leaves the target as it was.
  Eant_PatternFill parts{};
  // The chain stops at the first copy that fails. The parts it did not reach are still null from
  // the initialisation, so the failure branch can release all three in the same way.
  const bool copied =
      (!source->scaleUnits || (parts.scaleUnits = eant_CoordDefinitionCopy(source->scaleUnits, nullptr, &inner))) &&
      (!source->positionUnits ||
       (parts.positionUnits = eant_CoordDefinitionCopy(source->positionUnits, nullptr, &inner))) &&
      (!source->symbol || (parts.symbol = eant_StyleCopy(source->symbol, nullptr, &inner)));
  Eant_PatternFill *made = nullptr;
  if (copied && !target) target = made = eant_PatternFillCreate(&inner);
  if (!copied || !target) {
    eant_CoordDefinitionFree(&parts.scaleUnits);
    eant_CoordDefinitionFree(&parts.positionUnits);
    eant_StyleFree(&parts.symbol);
    lower::ReportChained(err, inner, reporter, 2, "Error copying Eant_PatternFill");
    return target; // null when the call was to make it
  }
  eant_CoordDefinitionFree(&target->scaleUnits);
  eant_CoordDefinitionFree(&target->positionUnits);
  eant_StyleFree(&target->symbol);
  // The stack is not carried over from the source. The target's old one is deleted, and the
  // assignment below puts the null from parts in its place.
  egda_BaseDataStackDelete(target->pixelRectStack, nullptr);
  *target = parts;
  // These values follow the assignment of parts, which would otherwise reset them to 0. Another
  // plain member of the record has to be listed here too, or its copy comes out as 0.
  target->scale = source->scale;
  target->xsep = source->xsep;
  target->ysep = source->ysep;
  target->colorOverrideFlag = source->colorOverrideFlag;
  target->overrideColor = source->overrideColor;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_PatternFillFree(Eant_PatternFill **fill) try {
  if (!fill || !*fill) return;
  eant_CoordDefinitionFree(&(*fill)->scaleUnits);
  eant_CoordDefinitionFree(&(*fill)->positionUnits);
  eant_StyleFree(&(*fill)->symbol);
  egda_BaseDataStackDelete((*fill)->pixelRectStack, nullptr);
  emsc_HeapFreeEx(fill);
} TAVIRON_GUARD_QUIET_VOID

Eant_FillPattern *eant_FillPatternCreate(Eerr_ErrorReport **err) try {
  Eant_FillPattern *pattern = Create<Eant_FillPattern>("eant_FillPatternCreate", "FillPattern", err);
  if (pattern) {
    // A new pattern is a solid fill without a colour: with color at -1, eant_GetFillPattern makes
    // a renderer pattern and does not ask for a colour.
    pattern->solidFill = EMSC_TRUE;
    pattern->color = -1;
  }
  return pattern;
} TAVIRON_GUARD(err, nullptr)

Eant_FillPattern *eant_FillPatternCopy(const Eant_FillPattern *source, Eant_FillPattern *target,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_FillPatternCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_FillPattern");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  Eant_PatternFill *fill = nullptr;
  // The pattern fill is the one part with contents of its own, so it is copied before the target
  // is touched. If that fails, a given target comes back unchanged.
  if (source->pattern && !(fill = eant_PatternFillCopy(source->pattern, nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_PatternFillCopy");
    return target;
  }
  Eant_FillPattern *made = nullptr;
  if (!target && !(target = made = eant_FillPatternCreate(&inner))) {
    // The copied pattern fill has no owner until it is stored in the target below, so it has to be
    // freed by hand on this path.
    eant_PatternFillFree(&fill);
    lower::ReportCallee(err, inner, reporter, 2, "eant_FillPatternCreate");
    return nullptr;
  }
  eant_PatternFillFree(&target->pattern);
  target->solidFill = source->solidFill;
  target->color = source->color;
  target->patternFill = source->patternFill;
  target->pattern = fill;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_FillPatternFree(Eant_FillPattern **pattern) try {
  if (!pattern || !*pattern) return;
  eant_PatternFillFree(&(*pattern)->pattern);
  emsc_HeapFreeEx(pattern);
} TAVIRON_GUARD_QUIET_VOID

Eant_FillStyle *eant_FillStyleCreate(Eerr_ErrorReport **err) try {
  Eant_FillStyle *style = Create<Eant_FillStyle>("eant_FillStyleCreate", "FillStyle", err);
  if (style) style->traceStyle = -1;
  return style;
} TAVIRON_GUARD(err, nullptr)

Eant_FillStyle *eant_FillStyleCopy(const Eant_FillStyle *source, Eant_FillStyle *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_FillStyleCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_FillStyle");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  // The parts are copied first, so that a failure leaves the target as it was.
  Eant_FillStyle parts{};
  // Copies the strings, the base style and the pattern in full, so that source and target share no
  // memory and can be freed in any order.
  const bool copied = eant_CharStrCopy(&source->styleName, &parts.styleName, &inner) &&
                      eant_CharStrCopy(&source->description, &parts.description, &inner) &&
                      (!source->baseStyle || (parts.baseStyle = eant_StyleCopy(source->baseStyle, nullptr, &inner))) &&
                      (!source->pattern || (parts.pattern = eant_FillPatternCopy(source->pattern, nullptr, &inner)));
  Eant_FillStyle *made = nullptr;
  if (copied && !target) target = made = eant_FillStyleCreate(&inner);
  if (!copied || !target) {
    eant_CharStrFree(&parts.styleName);
    eant_CharStrFree(&parts.description);
    eant_StyleFree(&parts.baseStyle);
    eant_FillPatternFree(&parts.pattern);
    lower::ReportChained(err, inner, reporter, 2, "Error copying Eant_FillStyle");
    return target; // null when the call was to make it
  }
  eant_CharStrFree(&target->styleName);
  eant_CharStrFree(&target->description);
  eant_StyleFree(&target->baseStyle);
  eant_FillPatternFree(&target->pattern);
  // The cached renderer style belongs to the target's old values. The source's cache is not
  // copied: evaluatedStyle is null in parts, so the target has no cached renderer style after the
  // copy.
  DropFillCache(*target);
  // The plain members are gathered in parts so that the target changes in a single assignment. A
  // member added to Eant_FillStyle has to be added here as well, since it would otherwise be 0 in
  // each copy.
  parts.useCount = source->useCount;
  parts.mask = source->mask;
  parts.flags = source->flags;
  parts.fill = source->fill;
  parts.trace = source->trace;
  parts.traceStyle = source->traceStyle;
  *target = parts;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_FillStyleFree(Eant_FillStyle **style) try {
  if (!style || !*style) return;
  Eant_FillStyle *s = *style;
  eant_CharStrFree(&s->styleName);
  eant_CharStrFree(&s->description);
  eant_StyleFree(&s->baseStyle);
  eant_FillPatternFree(&s->pattern);
  DropFillCache(*s);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_FillStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<FillStyles>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_FillStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<FillStyles>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_FillStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<FillStyles>(kFillStyle0, false, "eant_FillStylePrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_FillStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<FillStyles>(kFillStyle2, true, "eant_FillStylePrivate2ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

Emif_Design *eant_PatternFillDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_PatternFillDesignDefine", {{&kPatternFill, true}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_FillPatternDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_FillPatternDesignDefine", {{&kFillPattern2, true}, {&kFillPattern0, true}},
                       err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_FillStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_FillStyleDesignDefine", {{&kFillStyle0, true}, {&kFillStyle2, true}}, err);
} TAVIRON_GUARD(err, nullptr)

TAVIRON_EANT_FAMILY_FACES(FillStyle, FillFamily, Eant_FillStyle, Eevg_FillStyle, TAVIRON_EANT_CONVERSION,
                          conversion)

Eevg_FillStyle *eant_GetFillStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  return Family<FillFamily>::Get(__func__, toolkit, library, number, conversion, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_FillPattern *eant_GetFillPattern(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                      const Eant_FillPattern *pattern, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetFillPattern";
  lower::Clear(err);
  // No pattern is not an error: the result is null and err stays clear. A caller that has to tell
  // this from a failure must look at err or test the pattern first, as FillTarget does.
  if (!pattern) return nullptr;
  lower::CalleeReport inner;
  Eevg_FillPattern *made = eevg_FillPatternCreate(&inner);
  if (!made) {
    lower::ReportCallee(err, inner, reporter, 1, "eevg_FillPatternCreate");
    return nullptr;
  }
  // A flag other than 1 is turned into 0. Of the source, this function reads the flag and the
  // solid colour; the pattern fill behind pattern->pattern is not looked at.
  made->usePattern = pattern->patternFill == 1 ? 1 : 0;
  if (pattern->color != -1 && !(made->color = eant_GetColor(toolkit, library, pattern->color, &inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GetColor");
    // The return below hands back made in either case, so this path relies on the free setting it
    // to null for the caller to see the failure.
    eevg_FillPatternFree(&made);
  }
  return made;
}
TAVIRON_GUARD(err, nullptr)

void eant_FillStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  Family<FillFamily>::AddDefault(__func__, library, "default", err, EANT_KEY_STYLENAME,
                                 "Filled default color", EANT_KEY_FILL, 1, 0, EANT_KEY_TRACE, 0, -1,
                                 EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

int32_t eant_FillStyleCreateOutlineDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // With fill at 0, Apply drops the pattern and does not read the -1 after it. The outline is
  // drawn with line style number 0. The result is -1 when an exception is caught.
  return Family<FillFamily>::AddDefault(__func__, library, "outline", err, EANT_KEY_STYLENAME,
                                        "Filled default color", EANT_KEY_FILL, 0, -1, EANT_KEY_TRACE, 1, 0,
                                        EANT_KEY_END);
}
TAVIRON_GUARD(err, -1)

void eant_ModifyBboxByFillStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox, int32_t withMitre,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ModifyBboxByFillStyle";
  lower::Clear(err);
  if (!toolkit) {
    lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
    return;
  }
  lower::CalleeReport inner;
  const Eant_FillStyle *style = Family<FillFamily>::Lookup("eant_FillStyleLookup", library, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_FillStyleLookup");
    return;
  }
  // Evaluation gives a record that belongs to this function, while the style found by the lookup
  // stays in the library. The box is therefore based on the evaluated trace values and not on the
  // stored ones.
  Eant_FillStyle *evaluated = Family<FillFamily>::Evaluate("eant_FillStyleEvaluate", toolkit, library, style, 1,
                                                           nullptr, conversion, &inner);
  if (!evaluated) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_FillStyleEvaluate");
    return;
  }
  // Both values are taken out before the evaluated record is freed, because the line style is
  // needed after that.
  const bool traced = evaluated->trace == 1;
  const int32_t traceStyle = evaluated->traceStyle;
  eant_FillStyleFree(&evaluated);
  // A fill without an outline does not reach beyond its shape, so the box is left as it was and no
  // error is reported.
  if (!traced) return;
  eant_ModifyBboxByLineStyle(toolkit, library, traceStyle, conversion, bbox, 0, withMitre, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_ModifyBboxByLineStyle");
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
