// The colours of a style library: the list kind, the numbered-style family, the exported faces
// and the registration.
#include "eant_stylefamily_internal.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::style;

namespace {

// The cached renderer colour is a separate heap object hung on the style, so it needs a free of
// its own beside the record's contents. Whatever changes the stored members must drop it, or the
// renderer would go on with the old values.
void DropColorCache(Eant_Color &color) { eevg_ColorFree(&color.evaluatedStyle); }

// The traits through which the shared list templates (CopyList, ToArray, FromArray, TakeEntry and
// the like) handle colours; it holds no state. The one-line functions forward to the exported
// faces, so a call through the traits and a call from outside run the same code.
struct Colors {
  static constexpr int32_t kCode = kColors;
  // A pointer to member lets shared code reach the colour list of whichever library it is given,
  // without naming the member.
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::colors;
  using Record = Eant_Color;
  static constexpr const char *kCreate = "eant_ColorCreate", *kCopy = "eant_ColorCopy",
                              *kListCopy = "eant_ColorListCopy", *kToArray = "eant_ColorListToPrivateArray";
  static constexpr const char *kWords = "color", *kData = "color", *kArgument = "color";
  static Eant_Color *Create(Eerr_ErrorReport **err) { return eant_ColorCreate(err); }
  static Eant_Color *Copy(const Eant_Color *s, Eant_Color *t, Eerr_ErrorReport **err) { return eant_ColorCopy(s, t, err); }
  static void Free(Eant_Color **style) { eant_ColorFree(style); }
  static constexpr const record::Design &kCurrent = kColor2;
  static void *NewArray(int32_t n) { return NewEntries<Colors>(n); }
  static void ToStored(const Eant_Color &style, void *array, int32_t i, int32_t) { PutCurrent<Colors>(style, array, i); }
  static bool FromStored(const record::Design &form, void *entry, Eant_Color &style) {
    return TakeEntry<Colors>(form, entry, style);
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) { return eant_ColorListCopy(s, t, err); }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_ColorListToPrivateArray(list, count, err);
  }
  // This table, kFromArray and kFromArrayNames run in parallel: the same index must mean the same
  // stored form in each. Indexes 0 and 1 share kColor0, and 2 to 4 share kColor2. Index 3, for
  // example, pairs kColor2 with eant_ColorPrivate2ArrayToList, so a new entry has to go into the
  // three together.
  static constexpr const record::Design *kForms[] = {&kColor0, &kColor0, &kColor2, &kColor2, &kColor2};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_ColorPrivate0ArrayToList, eant_ColorPrivate0ArrayToList, eant_ColorPrivate2ArrayToList,
      eant_ColorPrivate2ArrayToList, eant_ColorPrivate2ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_ColorPrivate0ArrayToList", "eant_ColorPrivate0ArrayToList", "eant_ColorPrivate2ArrayToList",
      "eant_ColorPrivate2ArrayToList", "eant_ColorPrivate2ArrayToList"};
  static constexpr const char *kListName = "colors";
  static constexpr const char *kCreateDefault = "eant_ColorCreateDefault";
  // The null colour makes eant_ColorCreateDefault fall back to red, green and blue of 0, so this
  // default is opaque black.
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_ColorCreateDefault(library, nullptr, err);
  }
};


// Nothing in the file reads this object; it exists for what its constructor does during static
// initialisation, so it is not dead code.
const lower::RegisterKind<StyleKindFunctions, Colors> kRegistration{kStyleKinds, "colors"};

// Set by eant_ColorSetIgnoreOpacityForEevg: renderer colours made opaque.
std::atomic<int32_t> ignoreOpacity{0};

// Adds to the list traits what the numbered-style templates need. Target and Renderer are the same
// type here, so filling the target already finishes the renderer colour: TargetOf returns its
// argument and Complete has nothing to do.
struct ColorFamily : Colors {
  using Target = Eevg_Color;
  using Renderer = Eevg_Color;
  static constexpr const char *kPrefix = "eant_Color", *kName = "Color";
  static constexpr auto kSetValues = eant_ColorSetValues;
  static constexpr uint32_t kBits = EANT_COLOR_RED | EANT_COLOR_GREEN | EANT_COLOR_BLUE | EANT_COLOR_OPACITY;
  // The value types are a contract with two places: Apply reads three ints and one double by
  // position, and the variadic calls in the default-colour functions must pass exactly these
  // types. An opacity passed as 1 instead of 1.0 would be read as the wrong type.
  static constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS,
                                                 {EANT_KEY_RGB, {V::Int, V::Int, V::Int}},
                                                 {EANT_KEY_OPACITY, {V::Double}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for color"};
  static void DropCache(Eant_Color &style) { DropColorCache(style); }
  // Returns a reference to the pointer itself, so the caller can store a new renderer colour in
  // the style as well as read the present one.
  static Eevg_Color *&Cache(Eant_Color &style) { return style.evaluatedStyle; }

  // The else branch takes whatever is not EANT_KEY_RGB as an opacity. The common keywords must
  // therefore be dealt with before this call, and a new colour keyword needs its own branch.
  static bool Apply(Eant_Color &style, int32_t code, const lower::KeywordValues &v, const char *,
                    Eerr_ErrorReport **) {
    if (code == EANT_KEY_RGB) {
      style.red = v.Int(0);
      style.green = v.Int(1);
      style.blue = v.Int(2);
      // The mask bits mark the parts as given explicitly. Without them Defaults would overwrite
      // the values just stored.
      style.mask |= EANT_COLOR_RED | EANT_COLOR_GREEN | EANT_COLOR_BLUE;
    } else {
      style.opacity = v.Double(0);
      style.mask |= EANT_COLOR_OPACITY;
    }
    return true;
  }
  // Exchanges the value of one part and leaves both masks alone. The bit must be a single flag: a
  // combination such as red and green together matches no case and swaps nothing.
  static void SwapPart(Eant_Color &a, Eant_Color &b, uint32_t bit) {
    switch (bit) {
      case EANT_COLOR_RED:
        std::swap(a.red, b.red);
        break;
      case EANT_COLOR_GREEN:
        std::swap(a.green, b.green);
        break;
      case EANT_COLOR_BLUE:
        std::swap(a.blue, b.blue);
        break;
      case EANT_COLOR_OPACITY:
        std::swap(a.opacity, b.opacity);
        break;
      default:
        break;
    }
  }
  // Zeroes the two ignored fields in member-wise copies, since a and b are const. Pointers in x
  // and y still refer to memory held by a and b, so nothing may be freed through the copies.
  static bool Equal(const Eant_Color &a, const Eant_Color &b) {
    // The stored members but useCount and flags, compared through the record's design.
    Eant_Color x = a, y = b;
    x.useCount = y.useCount = 0;
    x.flags = y.flags = 0;
    return record::Equal(kColor2Memory, &x, &y);
  }
  // Fills the parts whose mask bit is missing and then sets the four bits, so a second call
  // changes nothing. A style given just an opacity of 0.5 becomes black with opacity 0.5.
  static bool Defaults(Eant_Color &style, Eerr_ErrorReport **) {
    if (!(style.mask & EANT_COLOR_RED)) style.red = 0;
    if (!(style.mask & EANT_COLOR_GREEN)) style.green = 0;
    if (!(style.mask & EANT_COLOR_BLUE)) style.blue = 0;
    if (!(style.mask & EANT_COLOR_OPACITY)) style.opacity = 1.0;
    style.mask |= kBits;
    return true;
  }
  static bool FillTarget(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_Color &style, Eevg_Color *target,
                         Eant_CoordSysConversion *, const char *, Eerr_ErrorReport **) {
    target->index = style.red;
    target->red = style.red;
    target->green = style.green;
    target->blue = style.blue;
    // The renderer counts opacity up to 255, the style up to 1.0. The override acts on the target
    // alone; the style keeps its own opacity for when the flag is cleared.
    target->opacity = ignoreOpacity.load(std::memory_order_relaxed) ? 255 : Opacity(style.opacity);
    return true;
  }
  static Eevg_Color *NewRenderer(Eerr_ErrorReport **err) { return eevg_ColorCreate(err); }
  static void FreeRenderer(Eevg_Color **renderer) { eevg_ColorFree(renderer); }
  static Eevg_Color *TargetOf(Eevg_Color *renderer) { return renderer; }
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_Color &, Eevg_Color *,
                       Eant_CoordSysConversion *, const char *, Eerr_ErrorReport **) {
    return true;
  }
  // A colour names no other colour or style.
  static bool Move(Eant_Color &, Eant_StyleLibrary *, Eant_StyleLibrary *, int32_t, bool, const char *,
                   Eerr_ErrorReport **) {
    return true;
  }
  static void PrintParts(const Eant_Color &style) {
    // The casts make the arguments match %ld on platforms where long is wider than the member.
    efio_Printf("   red - %ld\n", static_cast<long>(style.red));
    efio_Printf("   green - %ld\n", static_cast<long>(style.green));
    efio_Printf("   blue - %ld\n", static_cast<long>(style.blue));
    efio_Printf("   opacity - %lg\n", style.opacity);
  }
};

} // namespace

extern "C" {

Eant_Color *eant_ColorCreate(Eerr_ErrorReport **err) try {
  Eant_Color *color = Create<Eant_Color>("eant_ColorCreate", "Color", err);
  // Sets the value but not its mask bit, so the opacity still counts as not given; Defaults later
  // fills in the same 1.0.
  if (color) color->opacity = 1.0;
  return color;
} TAVIRON_GUARD(err, nullptr)

Eant_Color *eant_ColorCopy(const Eant_Color *source, Eant_Color *target, Eerr_ErrorReport **err) try {
  return CopyByDesign(kColor2Memory, source, target, "eant_ColorCopy", "Eant_Color", eant_ColorCreate, "eant_ColorCreate",
                      DropColorCache, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ColorFree(Eant_Color **color) try {
  if (!color || !*color) return;
  // Contents and cache are reached through the record, so both must go before the record itself is
  // freed.
  record::FreeContents(kColor2Memory, *color);
  DropColorCache(**color);
  emsc_HeapFreeEx(color);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_ColorListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<Colors>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_ColorListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<Colors>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ColorPrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<Colors>(kColor0, false, "eant_ColorPrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_ColorPrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<Colors>(kColor2, true, "eant_ColorPrivate2ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

Emif_Design *eant_ColorDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // The order matters: DefineDesigns returns the design of the last step, here kColor2. The true
  // flags make a failure report name the design concerned.
  return DefineDesigns(dictionary, "eant_ColorDesignDefine", {{&kColor0, true}, {&kColor2, true}}, err);
} TAVIRON_GUARD(err, nullptr)

TAVIRON_EANT_FAMILY_FACES(Color, ColorFamily, Eant_Color, Eevg_Color, TAVIRON_EANT_NO_CONVERSION, nullptr)

Eevg_Color *eant_GetColor(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                          Eerr_ErrorReport **err) try {
  return Family<ColorFamily>::Get(__func__, toolkit, library, number, nullptr, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_Color *eant_GetColorPtr(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                             Eerr_ErrorReport **err) try {
  return Family<ColorFamily>::Ptr(__func__, toolkit, library, number, nullptr, err);
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_ColorSetIgnoreOpacityForEevg(int32_t flag) try {
  // Relaxed order is enough because the flag publishes no other data. The store touches no
  // renderer colour already cached, so the new setting shows when FillTarget next runs for a
  // style.
  ignoreOpacity.store(flag, std::memory_order_relaxed);
  return flag;
}
TAVIRON_GUARD_QUIET(flag)

void eant_ColorCreateDefault(Eant_StyleLibrary *library, const Eevg_Color *color,
                             Eerr_ErrorReport **err) try {
  // The opacity of the given colour is not used: the default is fully opaque. The values are
  // variadic and must agree in type and order with kKeywords, ending with EANT_KEY_END.
  Family<ColorFamily>::AddDefault(__func__, library, "black", err, EANT_KEY_STYLENAME, "default color",
                                  EANT_KEY_RGB, color ? color->red : 0, color ? color->green : 0,
                                  color ? color->blue : 0, EANT_KEY_OPACITY, 1.0, EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

void eant_ColorCreateDefaultWithOpacity(Eant_StyleLibrary *library, const Eevg_Color *color,
                                        Eerr_ErrorReport **err) try {
  // Scales the renderer's opacity down to the style's range: 51 becomes 51 / 255.0 = 0.2 and 255
  // becomes 1.0. The double divisor avoids an integer division, which would turn values below 255
  // into 0. A null colour gives opaque black.
  Family<ColorFamily>::AddDefault(__func__, library, "black", err, EANT_KEY_STYLENAME, "default color",
                                  EANT_KEY_RGB, color ? color->red : 0, color ? color->green : 0,
                                  color ? color->blue : 0, EANT_KEY_OPACITY,
                                  color ? color->opacity / 255.0 : 1.0, EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
