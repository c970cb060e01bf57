// The text styles of a style library: the list kind, the numbered-style family, the exported
// faces and the registration.
#include <cstdio>

#include "eant_stylefamily_internal.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::style;

namespace {

// Frees the renderer object kept in the style. That object was built from the style's settings, so
// it has to go when they are replaced (eant_TextStyleCopy), when the family drops its cache, and
// when the style itself is freed.
void DropTextCache(Eant_TextStyle &style) { eevg_TextStyleFree(&style.renderStyle); }

// The default character fill of a text: solid, opaque black. Null when memory runs out.
Eevg_FillStyle *SolidBlackFill(Eerr_ErrorReport **err) {
  // The pattern and its color are hung on the fill as soon as they are made, so an early return
  // lets the owner release whatever exists so far.
  lower::Owned<Eevg_FillStyle, eevg_FillStyleFree> fill(eevg_FillStyleCreate(err));
  if (!fill || !(fill->pattern = eevg_FillPatternCreate(err)) || !(fill->pattern->color = eevg_ColorCreate(err)))
    return nullptr;
  fill->fill = 1;
  return fill.release(); // eevg_ColorCreate gives opaque black
}

// Describes text styles to the shared list templates: CopyList, ToArray and FromArray take the
// names, designs and conversion functions from here, and the registration below hands the same
// description to the style library. Most functions only forward to the exported faces further
// down, so both routes run the same code.
struct TextStyles {
  static constexpr int32_t kCode = kTextStyles;
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::textStyles;
  using Record = Eant_TextStyle;
  static constexpr const char *kCreate = "eant_TextStyleCreate", *kCopy = "eant_TextStyleCopy",
                              *kListCopy = "eant_TextStyleListCopy", *kToArray = "eant_TextStyleListToPrivateArray";
  static constexpr const char *kWords = "text style", *kData = "textStyle", *kArgument = "textStyle";
  static Eant_TextStyle *Create(Eerr_ErrorReport **err) { return eant_TextStyleCreate(err); }
  static Eant_TextStyle *Copy(const Eant_TextStyle *s, Eant_TextStyle *t, Eerr_ErrorReport **err) {
    return eant_TextStyleCopy(s, t, err);
  }
  static void Free(Eant_TextStyle **style) { eant_TextStyleFree(style); }
  // New data is written in this form through ToStored, while FromStored is told which form an
  // entry has and so can also take the older one.
  static constexpr const record::Design &kCurrent = kTextStyle2;
  static void *NewArray(int32_t n) { return NewEntries<TextStyles>(n); }
  static void ToStored(const Eant_TextStyle &style, void *array, int32_t i, int32_t) { PutCurrent<TextStyles>(style, array, i); }
  static bool FromStored(const record::Design &form, void *entry, Eant_TextStyle &style) {
    return TakeEntry<TextStyles>(form, entry, style);
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) {
    return eant_TextStyleListCopy(s, t, err);
  }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_TextStyleListToPrivateArray(list, count, err);
  }
  // This table and the two after it run in parallel: entry i gives the design, the converter and
  // the converter's name for reports. Entries 0 and 1 lead to the Private0 form, entries 2 to 4 to
  // the Private2 form. An entry added to one table has to be added to the others at the same
  // position.
  static constexpr const record::Design *kForms[] = {&kTextStyle0, &kTextStyle0, &kTextStyle2, &kTextStyle2,
                                                     &kTextStyle2};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_TextStylePrivate0ArrayToList, eant_TextStylePrivate0ArrayToList, eant_TextStylePrivate2ArrayToList,
      eant_TextStylePrivate2ArrayToList, eant_TextStylePrivate2ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_TextStylePrivate0ArrayToList", "eant_TextStylePrivate0ArrayToList", "eant_TextStylePrivate2ArrayToList",
      "eant_TextStylePrivate2ArrayToList", "eant_TextStylePrivate2ArrayToList"};
  static constexpr const char *kListName = "textStyles";
  static constexpr const char *kCreateDefault = "eant_TextStyleCreateDefault";
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_TextStyleCreateDefault(library, err);
  }
};

// Nothing here refers to this object by name; constructing it is what enters the kind in
// kStyleKinds.
const lower::RegisterKind<StyleKindFunctions, TextStyles> kRegistration{kStyleKinds, "textStyles"};

// A length in a text style's units as map units of the layer, carried through the map transform
// (unchanged without a conversion or units).
double TextLength(double (*scale)(Eant_CoordSysConversion *, const Eant_CoordDefinition *, double,
                                  Eerr_ErrorReport **),
                  Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *units, double value,
                  Eerr_ErrorReport **err) {
  // The caller picks the axis through scale: Y for the underline distance and the shadow's dy, X
  // for its dx. A failure shows only in err, so callers test the report and not the returned
  // number.
  if (!conversion || !units) return value;
  return scale(conversion, units, value, err);
}

// Supplies the parts of text style handling that the Family template cannot know. Apply stores a
// keyword's values and marks them in the mask; SwapPart, Equal and Move work on the stored style;
// Defaults, FillTarget and Complete turn it into a renderer object. The mask links them: a value
// counts as set only while its bit is there. The target and the renderer are the same type here,
// so TargetOf returns its argument.
struct TextFamily : TextStyles {
  using Target = Eevg_TextStyle;
  using Renderer = Eevg_TextStyle;
  static constexpr const char *kPrefix = "eant_TextStyle", *kName = "TextStyle";
  static constexpr auto kSetValues = eant_TextStyleSetValues;
  // Bits 1 to 14, fourteen in all, as many as SwapPart has cases. A new part needs a bit inside
  // this range, a case in SwapPart and an assignment in Apply.
  static constexpr uint32_t kBits = 0x7ffeu;
  // The value types listed for a keyword must match the positions Apply reads. EANT_KEY_SHADOW,
  // for example, lists an int and two doubles, read as v.Int(0), v.Double(1) and v.Double(2).
  static constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS,
                                                 {EANT_KEY_TEXTUNITS, {V::Int, V::Pointer}},
                                                 {EANT_KEY_FONTNAME, {V::Pointer}},
                                                 {EANT_KEY_TEXTSLANT, {V::Double}},
                                                 {EANT_KEY_TEXTCHSPACE, {V::Double}},
                                                 {EANT_KEY_TEXTLNSPACE, {V::Double}},
                                                 {EANT_KEY_TEXTCHEXT, {V::Double}},
                                                 {EANT_KEY_TEXTFILL, {V::Int}},
                                                 {EANT_KEY_UNDERLINE, {V::Int, V::Double}},
                                                 {EANT_KEY_UNDERLINESTYLE, {V::Int}},
                                                 {EANT_KEY_SHADOW, {V::Int, V::Double, V::Double}},
                                                 {EANT_KEY_SHADOWSTYLE, {V::Int}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for textStyle"};
  static void DropCache(Eant_TextStyle &style) { DropTextCache(style); }
  static Eevg_TextStyle *&Cache(Eant_TextStyle &style) { return style.renderStyle; }

  static bool Apply(Eant_TextStyle &style, int32_t code, const lower::KeywordValues &v, const char *reporter,
                    Eerr_ErrorReport **err) {
    // Each case returns true as soon as its value is stored and its bit set. A break means
    // failure, so a unit or font that could not be set and an unknown code both end in the one
    // report below, without the bit being set.
    lower::CalleeReport inner;
    switch (code) {
      case EANT_KEY_TEXTUNITS:
        if (!SetUnits(style.styleUnits, v.Int(0), v.Pointer<const char>(1), &inner)) break;
        style.mask |= EANT_TEXTSTYLE_STYLEUNITS;
        return true;
      case EANT_KEY_FONTNAME:
        if (!eant_CharStrCreate(v.Pointer<const char>(0), &style.fontName, &inner)) break;
        style.mask |= EANT_TEXTSTYLE_FONTNAME;
        return true;
      case EANT_KEY_TEXTSLANT:
        style.textSlant = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_SLANT;
        return true;
      case EANT_KEY_TEXTCHSPACE:
        style.textChSpace = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_CHSPACE;
        return true;
      case EANT_KEY_TEXTLNSPACE:
        style.textLnSpace = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_LNSPACE;
        return true;
      case EANT_KEY_TEXTCHEXT:
        style.textChExt = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_CHEXT;
        return true;
      case EANT_KEY_TEXTFILL:
        // The number is stored as given. Check looks it up for a style made with a library, and
        // FillTarget resolves it when the renderer object is built; -1 stands for no fill style.
        style.fillStyle = v.Int(0);
        style.mask |= EANT_TEXTSTYLE_FILLSTYLE;
        return true;
      case EANT_KEY_UNDERLINE:
        style.underline = v.Int(0);
        style.underlineDist = v.Double(1);
        // The switch and the distance arrive in one keyword, so both bits are set together: a
        // style that only wants to turn the underline on also overrides the distance. The line
        // style has a keyword of its own and can be set separately.
        style.mask |= EANT_TEXTSTYLE_UNDERLINE | EANT_TEXTSTYLE_UNDERLINEDIST;
        return true;
      case EANT_KEY_UNDERLINESTYLE:
        style.underlineStyle = v.Int(0);
        style.mask |= EANT_TEXTSTYLE_UNDERLINESTYLE;
        return true;
      case EANT_KEY_SHADOW:
        style.shadow = v.Int(0);
        style.textShadow.dx = v.Double(1);
        style.textShadow.dy = v.Double(2);
        // One keyword fills three parts, so three bits are set; the shadow's fill style follows
        // separately through EANT_KEY_SHADOWSTYLE.
        style.mask |= EANT_TEXTSTYLE_SHADOW | EANT_TEXTSTYLE_SHADOWDX | EANT_TEXTSTYLE_SHADOWDY;
        return true;
      case EANT_KEY_SHADOWSTYLE:
        style.textShadow.style = v.Int(0);
        style.mask |= EANT_TEXTSTYLE_SHADOWSTYLE;
        return true;
      default:
        break;
    }
    lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of textStyle", code);
    return false;
  }
  // Exchanges the value behind one mask bit and leaves both masks to the caller. Swapping instead
  // of copying lets the units and the font name change owner without an allocation, and neither
  // style ends up holding a pointer the other will free. A bit without a case changes nothing.
  static void SwapPart(Eant_TextStyle &a, Eant_TextStyle &b, uint32_t bit) {
    switch (bit) {
      case EANT_TEXTSTYLE_STYLEUNITS:
        std::swap(a.styleUnits, b.styleUnits);
        break;
      case EANT_TEXTSTYLE_FONTNAME:
        std::swap(a.fontName, b.fontName);
        break;
      case EANT_TEXTSTYLE_SLANT:
        std::swap(a.textSlant, b.textSlant);
        break;
      case EANT_TEXTSTYLE_CHSPACE:
        std::swap(a.textChSpace, b.textChSpace);
        break;
      case EANT_TEXTSTYLE_LNSPACE:
        std::swap(a.textLnSpace, b.textLnSpace);
        break;
      case EANT_TEXTSTYLE_CHEXT:
        std::swap(a.textChExt, b.textChExt);
        break;
      case EANT_TEXTSTYLE_FILLSTYLE:
        std::swap(a.fillStyle, b.fillStyle);
        break;
      case EANT_TEXTSTYLE_UNDERLINE:
        std::swap(a.underline, b.underline);
        break;
      case EANT_TEXTSTYLE_UNDERLINESTYLE:
        std::swap(a.underlineStyle, b.underlineStyle);
        break;
      case EANT_TEXTSTYLE_UNDERLINEDIST:
        std::swap(a.underlineDist, b.underlineDist);
        break;
      case EANT_TEXTSTYLE_SHADOW:
        std::swap(a.shadow, b.shadow);
        break;
      case EANT_TEXTSTYLE_SHADOWSTYLE:
        std::swap(a.textShadow.style, b.textShadow.style);
        break;
      case EANT_TEXTSTYLE_SHADOWDX:
        std::swap(a.textShadow.dx, b.textShadow.dx);
        break;
      case EANT_TEXTSTYLE_SHADOWDY:
        std::swap(a.textShadow.dy, b.textShadow.dy);
        break;
      default:
        break;
    }
  }
  static bool Equal(const Eant_TextStyle &a, const Eant_TextStyle &b) {
    // Works on shallow copies so that the use count and the flags can be zeroed without touching
    // the arguments. Two styles that differ only in those, say use counts 3 and 0, therefore
    // compare equal. The copies share their pointers with the originals and must not be freed.
    Eant_TextStyle x = a, y = b;
    x.useCount = y.useCount = 0;
    x.flags = y.flags = 0;
    return record::Equal(kTextStyle2Memory, &x, &y);
  }
  // At the root of a chain: output units without a unit name, the default font, plain spacing,
  // no underline and no shadow. The numbers of other styles and the lengths keep what is stored.
  static bool Defaults(Eant_TextStyle &style, Eerr_ErrorReport **err) {
    if (!(style.mask & EANT_TEXTSTYLE_STYLEUNITS) && !SetUnits(style.styleUnits, EEVG_OUTPUT, nullptr, err))
      return false;
    if (!(style.mask & EANT_TEXTSTYLE_FONTNAME) && !eant_CharStrCreate(kDefaultFont, &style.fontName, err))
      return false;
    // The bit decides, not the stored value: a slant of 0.5 whose bit is missing becomes 0.0,
    // while one whose bit is set stays.
    if (!(style.mask & EANT_TEXTSTYLE_SLANT)) style.textSlant = 0.0;
    if (!(style.mask & EANT_TEXTSTYLE_CHSPACE)) style.textChSpace = 1.0;
    if (!(style.mask & EANT_TEXTSTYLE_LNSPACE)) style.textLnSpace = 0.0;
    if (!(style.mask & EANT_TEXTSTYLE_CHEXT)) style.textChExt = 1.0;
    if (!(style.mask & EANT_TEXTSTYLE_UNDERLINE)) style.underline = EMSC_FALSE;
    if (!(style.mask & EANT_TEXTSTYLE_SHADOW)) style.shadow = EMSC_FALSE;
    // These eight parts now count as set. The bits of the fill, underline and shadow style numbers
    // are left as they were, so FillTarget does not try to build objects from numbers nobody gave.
    style.mask |= EANT_TEXTSTYLE_STYLEUNITS | EANT_TEXTSTYLE_FONTNAME | EANT_TEXTSTYLE_SLANT |
                  EANT_TEXTSTYLE_CHSPACE | EANT_TEXTSTYLE_LNSPACE | EANT_TEXTSTYLE_CHEXT | EANT_TEXTSTYLE_UNDERLINE |
                  EANT_TEXTSTYLE_SHADOW;
    return true;
  }
  // Each level copies the font and spacings, and turns the style numbers it sets itself into
  // renderer objects of its own library (the bits are cleared once built, so that an outer level
  // builds only what it overrides).
  // The drawing forms (rendering given) build the character fill for the drawing.
  static bool FillTarget(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_TextStyle &style,
                         Eevg_TextStyle *target, Eant_CoordSysConversion *conversion, const Rendering *rendering,
                         const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // The new name is duplicated before the old one is released, so a failure leaves the target's
    // font intact. A style without a font name ends in the same report as a failed duplication.
    char *font = Text(style.fontName) ? estr_Duplicate(Text(style.fontName)) : nullptr;
    if (!font) {
      lower::Report(err, reporter, 7, "Error duplicating fontName");
      return false;
    }
    emsc_HeapFree(target->fontName);
    target->fontName = font;
    // These four are copied whatever the mask says, so the style has to hold usable values by now,
    // either its own or those from Defaults.
    target->textSlant = style.textSlant;
    target->textChSpace = style.textChSpace;
    target->textChExt = style.textChExt;
    target->textLnSpace = style.textLnSpace;
    if (style.mask & EANT_TEXTSTYLE_FILLSTYLE) {
      // The fill from an earlier level is released before the new one is fetched. With number -1
      // nothing is fetched, the pointer stays null and the solid black fill below steps in, so -1
      // removes an inherited fill but does not leave the text without one.
      eevg_FillStyleFree(&target->charFillStyle);
      if (style.fillStyle != -1 &&
          !(target->charFillStyle =
                rendering ? eant_GetFillStyleForRendering(toolkit, rendering->drawing, conversion, library,
                                                          rendering->symbols, style.fillStyle, &inner)
                          : eant_GetFillStyle(toolkit, library, style.fillStyle, conversion, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7,
                            rendering ? "eant_GetFillStyleForRendering" : "eant_GetFillStyle");
        return false;
      }
      style.mask &= ~EANT_TEXTSTYLE_FILLSTYLE;
    }
    // A text no level gives a fill is drawn in the default fill, solid black.
    if (!target->charFillStyle && !(target->charFillStyle = SolidBlackFill(&inner))) {
      lower::ReportCallee(err, inner, reporter, 7, "eevg_FillStyleCreate");
      return false;
    }
    target->underline = style.underline;
    // The line style is built only while the underline is on. When it is off the bit stays set, so
    // the number remains pending and is not lost.
    if (style.underline == EMSC_TRUE && (style.mask & EANT_TEXTSTYLE_UNDERLINESTYLE)) {
      eevg_LineStyleFree(&target->underlineStyle);
      if (style.underlineStyle != -1 &&
          !(target->underlineStyle =
                eant_GetLineStyle(toolkit, library, style.underlineStyle, conversion, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetLineStyle");
        return false;
      }
      style.mask &= ~EANT_TEXTSTYLE_UNDERLINESTYLE;
    }
    target->shadow = style.shadow;
    if (style.shadow == EMSC_TRUE && (style.mask & EANT_TEXTSTYLE_SHADOWSTYLE)) {
      // A shadow needs only a pattern, but patterns are reached through a fill style, so the whole
      // style is fetched first. The report is tested before the pointer, which keeps a failed
      // lookup apart from a fill style that exists but has no pattern.
      Eevg_FillStyle *fill = eant_GetFillStyle(toolkit, library, style.textShadow.style, conversion, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetFillStyle");
        return false;
      }
      if (!fill || !fill->pattern) {
        eevg_FillStyleFree(&fill);
        lower::Report(err, reporter, 7, "Text shadow style has no fill pattern");
        return false;
      }
      eevg_FillPatternFree(&target->shadowPattern);
      // The pattern changes owner here. Clearing the pointer in the fill style keeps the following
      // free from releasing the pattern the target now holds.
      target->shadowPattern = std::exchange(fill->pattern, nullptr);
      eevg_FillStyleFree(&fill);
      style.mask &= ~EANT_TEXTSTYLE_SHADOWSTYLE;
    }
    return true;
  }
  // A style made with a library is refused when it names what cannot be drawn: an empty font
  // name, or a character fill the library does not hold. What it leaves unset takes the defaults
  // (the default font, a solid black fill), and a style built on another is checked when drawn.
  static bool Check(const Eant_TextStyle &style, Eant_StyleLibrary *library, const char *reporter,
                    Eerr_ErrorReport **err) {
    if (!library || style.baseStyle) return true;
    // An empty name is refused only when the style sets the font itself; with the bit missing,
    // Defaults supplies one.
    if ((style.mask & EANT_TEXTSTYLE_FONTNAME) && !(Text(style.fontName) && *Text(style.fontName))) {
      lower::Report(err, reporter, 5, "The text style cannot be drawn: its font name (EANT_KEY_FONTNAME) is empty");
      return false;
    }
    if (style.mask & EANT_TEXTSTYLE_FONTNAME) {
      // A font the font list does not hold: one report that names it and what the list offers.
      // Without a font list nothing is decided here (the drawing reports it).
      // The names are gathered in a buffer of its own: the check takes nothing from the heap.
      lower::CalleeReport dropped;
      // A failure to get the list is dropped on purpose: fonts is then null, and the test after
      // the loop refuses a name only when there was a list to search.
      const Eevg_FontDataBaseRecord *fonts = eevg_FontDataBaseCreate(&dropped);
      char offered[2048] = "";
      std::size_t used = 0;
      bool found = false;
      // The loop stops at the first match, which can leave the list of names incomplete. That does
      // no harm, because the names are printed only when no font matched and every entry has been
      // visited.
      for (const Eevg_FontDataBaseRecord *font = fonts; font && !found; font = font->next) {
        if (!font->fontFileName) continue;
        found = std::strcmp(font->fontFileName, Text(style.fontName)) == 0;
        const int written = std::snprintf(offered + used, sizeof offered - used, "%s%s", used ? ", " : "",
                                          font->fontFileName);
        // snprintf returns the length it wanted to write, not what fitted, so the sum is capped at
        // 2047. With 2040 used and 12 more characters wanted, the sum of 2052 becomes 2047; later
        // calls then have one byte left and write only the terminator. Without the cap the
        // remaining size would wrap around to a huge unsigned number.
        if (written > 0) used = std::min(sizeof offered - 1, used + static_cast<std::size_t>(written));
      }
      if (fonts && !found) {
        lower::Report(err, reporter, 5,
                      "The text style cannot be drawn: the font list has no font \"%.200s\" (EANT_KEY_FONTNAME); it "
                      "offers %s",
                      Text(style.fontName), offered);
        return false;
      }
    }
    // Number -1 passes, since it names no fill style that could be missing.
    if ((style.mask & EANT_TEXTSTYLE_FILLSTYLE) && style.fillStyle != -1) {
      lower::CalleeReport dropped; // the one report below says it all
      if (!eant_FillStyleLookupInLibrary(library, style.fillStyle, &dropped)) {
        lower::Report(err, reporter, 5,
                      "The text style cannot be drawn: its character fill (EANT_KEY_TEXTFILL) %d is not a fill style "
                      "of the library",
                      style.fillStyle);
        return false;
      }
    }
    return true;
  }
  static Eevg_TextStyle *NewRenderer(Eerr_ErrorReport **err) { return eevg_TextStyleCreate(err); }
  static void FreeRenderer(Eevg_TextStyle **renderer) { eevg_TextStyleFree(renderer); }
  static Eevg_TextStyle *TargetOf(Eevg_TextStyle *renderer) { return renderer; }
  // The lengths in map units of the layer: the underline's distance and the shadow's offset.
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_TextStyle &style, Eevg_TextStyle *renderer,
                       Eant_CoordSysConversion *conversion, const char *reporter, Eerr_ErrorReport **err) {
    // FillTarget leaves these three lengths alone, so they reach the renderer object only here.
    // Each later step runs only while no error is recorded, so the report carries the first
    // failure; lengths already converted stay in the renderer.
    lower::CalleeReport inner;
    renderer->underlineDist =
        TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, style.styleUnits, style.underlineDist, &inner);
    if (!inner)
      renderer->dropShadowX =
          TextLength(eant_CoordSysConversionScaleAndTransformX, conversion, style.styleUnits, style.textShadow.dx, &inner);
    if (!inner)
      renderer->dropShadowY =
          TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, style.styleUnits, style.textShadow.dy, &inner);
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, 6, "eant_CoordSysConversionScaleAndTransform");
    return false;
  }
  // The character fill, the underline and the shadow's fill move with the text style: a copy
  // moves those in use with the caller's flag, a replacement every one that is set with 0.
  static bool Move(Eant_TextStyle &style, Eant_StyleLibrary *source, Eant_StyleLibrary *target, int32_t unique,
                   bool replace, const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    const int32_t flag = replace ? 0 : unique;
    // A number has meaning only within its library, so the style takes over the number the copy
    // returns: fill style 3 of the source may become 7 in the target, and 7 is then stored. The
    // same holds for the underline and shadow numbers below. A false result can come after some of
    // them have already been changed.
    if (style.fillStyle != -1) {
      style.fillStyle = eant_FillStyleCopyBetweenLibraries(style.fillStyle, source, target, flag, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleCopyBetweenLibraries for fillStyle");
        return false;
      }
    }
    if (style.underlineStyle != -1 && (replace || style.underline == EMSC_TRUE)) {
      style.underlineStyle =
          eant_LineStyleCopyBetweenLibraries(style.underlineStyle, source, target, flag, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleCopyBetweenLibraries for underlineStyle");
        return false;
      }
    }
    if (style.textShadow.style != -1 && (replace || style.shadow == EMSC_TRUE)) {
      style.textShadow.style =
          eant_FillStyleCopyBetweenLibraries(style.textShadow.style, source, target, flag, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleCopyBetweenLibraries for shadow style");
        return false;
      }
    }
    return true;
  }
  // A missing font name gets its own line because a null pointer must not be passed to %s. The
  // 32-bit numbers are cast to long to match %ld on every platform.
  static void PrintParts(const Eant_TextStyle &style) {
    eant_CoordDefinitionPrint(style.styleUnits, nullptr);
    if (Text(style.fontName))
      efio_Printf("   fontName - %s\n", Text(style.fontName));
    else
      efio_Printf("   fontName - NULL\n");
    efio_Printf("   textSlant - %lg\n   textChSpace - %lg\n   textLnSpace - %lg\n   textChExt - %lg\n",
                style.textSlant, style.textChSpace, style.textLnSpace, style.textChExt);
    efio_Printf("   fillStyle - %ld\n", static_cast<long>(style.fillStyle));
    efio_Printf(style.underline == EMSC_TRUE ? "   underline - true\n" : "   underline - false\n");
    efio_Printf("   underlineStyle - %ld\n   underlineDist - %lg\n", static_cast<long>(style.underlineStyle),
                style.underlineDist);
    efio_Printf(style.shadow == EMSC_TRUE ? "   shadow - true\n" : "   shadow - false\n");
    efio_Printf("      dx - %lg\n      dy - %lg\n   textShadow style - %ld\n", style.textShadow.dx,
                style.textShadow.dy, static_cast<long>(style.textShadow.style));
  }
  // Shared by Defaults and eant_TextStyleCreateDefault, so a style without a font and the
  // library's default style name the same one.
  static constexpr const char *kDefaultFont = "galaxy.otl";
};

} // namespace

extern "C" {

Eant_TextStyle *eant_TextStyleCreate(Eerr_ErrorReport **err) try {
  Eant_TextStyle *style = Create<Eant_TextStyle>("eant_TextStyleCreate", "TextStyle", err);
  if (style) {
    // The mask is not touched, so these values still count as unset. The three style numbers start
    // at -1 because that is what FillTarget, Move and the box computation test for as no style; 0
    // would be taken for a style number.
    style->textChSpace = 1.0;
    style->textChExt = 1.0;
    style->fillStyle = -1;
    style->underlineStyle = -1;
    style->textShadow.style = -1;
  }
  return style;
} TAVIRON_GUARD(err, nullptr)

Eant_TextStyle *eant_TextStyleCopy(const Eant_TextStyle *source, Eant_TextStyle *target, Eerr_ErrorReport **err) try {
  // Every member but flags: the target keeps its own.
  const uint32_t flags = target ? target->flags : 0;
  // DropTextCache is handed over so that a renderer object built from the target's former settings
  // does not outlive them.
  Eant_TextStyle *copy = CopyByDesign(kTextStyle2Memory, source, target, "eant_TextStyleCopy", "Eant_TextStyle",
                                      eant_TextStyleCreate, "eant_TextStyleCreate", DropTextCache, err);
  // A copy made without a target gets flags 0, not those of the source.
  if (copy && copy != source) copy->flags = flags;
  return copy;
} TAVIRON_GUARD(err, nullptr)

void eant_TextStyleFree(Eant_TextStyle **style) try {
  // A null style is accepted, which the cleanup in eant_ModifyBboxByTextStyle relies on when
  // evaluation fails. The structure itself goes last, since the contents and the cached renderer
  // are reached through it.
  if (!style || !*style) return;
  record::FreeContents(kTextStyle2Memory, *style);
  DropTextCache(**style);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_TextStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<TextStyles>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_TextStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<TextStyles>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_TextStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // Entries 0 and 1 of kFromArray lead here, so the two oldest positions in that table share one
  // converter.
  FromArray<TextStyles>(kTextStyle0, false, "eant_TextStylePrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<TextStyles>(kTextStyle2, true, "eant_TextStylePrivate2ArrayToList", array, count, list,
                                        err);
} TAVIRON_GUARD_VOID(err)

Emif_Design *eant_TextShadowDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_TextShadowDesignDefine", {{&kTextShadow}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_TextStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // A text style record holds a shadow record inside it, so the shadow's design is listed ahead of
  // the styles.
  return DefineDesigns(dictionary, "eant_TextStyleDesignDefine", {{&kTextShadow}, {&kTextStyle0}, {&kTextStyle2}},
                       err);
} TAVIRON_GUARD(err, nullptr)

TAVIRON_EANT_FAMILY_FACES(TextStyle, TextFamily, Eant_TextStyle, Eevg_TextStyle, TAVIRON_EANT_CONVERSION,
                          conversion)

} // extern "C"

// ---- Text styles for drawing -------------------------------------------------------------------
// The character fill is the fill style's renderer object of the style's library made for the
// drawing (a pattern tile drawn with the symbol library).

extern "C" {

void eant_TextStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The fill goes into the library first because the text style refers to it by number. If that
  // fails, the report is passed on and no text style is added.
  const int32_t fill = AddDefaultFill(__func__, library, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  Family<TextFamily>::AddDefault(__func__, library, "default", err, EANT_KEY_STYLENAME, "Solid default color Zorude",
                                 EANT_KEY_TEXTUNITS, EEVG_OUTPUT, "points", EANT_KEY_FONTNAME,
                                 TextFamily::kDefaultFont, EANT_KEY_TEXTFILL, fill, EANT_KEY_END);
}
// The function-level try needs its handlers here; the macro supplies them, so that a C++ exception
// is dealt with before it reaches a C caller.
TAVIRON_GUARD_VOID(err)

Eant_TextStyle *eant_TextStyleEvaluateForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                   Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                   const Eant_TextStyle *style, int32_t followExternal,
                                                   Eevg_TextStyle *target, Eant_CoordSysConversion *conversion,
                                                   Eerr_ErrorReport **err) try {
  // The address of this record makes FillTarget fetch the character fill in its drawing form;
  // eant_GetTextStyle passes none and gets the plain form. It lives on the stack and is valid only
  // during the call.
  const Rendering rendering{drawing, symbols};
  return Family<TextFamily>::Evaluate(__func__, toolkit, library, style, followExternal, target, conversion, err,
                                      &rendering);
}
TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *eant_GetTextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, const Eevg_Align *align,
                                  int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  Eevg_TextStyle *style = Family<TextFamily>::Get(__func__, toolkit, library, number, conversion, err);
  // Alignment is not part of a numbered style, so it is written onto the finished renderer object.
  // Without align the object keeps the alignment it came with.
  if (style && align) {
    style->yalign = align->yalign;
    style->xalign = align->xalign;
  }
  return style;
}
TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *eant_GetTextStyleForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                              Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                              const Eevg_Align *align, int32_t number,
                                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  const Rendering rendering{drawing, symbols};
  Eevg_TextStyle *style = Family<TextFamily>::Get(__func__, toolkit, library, number, conversion, err, &rendering);
  if (style && align) {
    style->yalign = align->yalign;
    style->xalign = align->xalign;
  }
  return style;
}
TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *eant_GetTextStyleForRenderingPtr(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                 Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                 const Eevg_Align *align, int32_t number,
                                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // The cached style keeps the lengths of its first conversion; only the alignment is the caller's.
  const Rendering rendering{drawing, symbols};
  // The object returned is the one cached in the style, not a private copy, so the caller must not
  // free it. Two calls for the same number with different alignments can return the same pointer,
  // and both holders then see the second alignment. With a null align the one from an earlier call
  // remains.
  Eevg_TextStyle *style = Family<TextFamily>::Ptr(__func__, toolkit, library, number, conversion, err, &rendering);
  if (style && align) {
    style->yalign = align->yalign;
    style->xalign = align->xalign;
  }
  return style;
}
TAVIRON_GUARD(err, nullptr)

void eant_ModifyBboxByTextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox,
                                Eerr_ErrorReport **err) try {
  // Widens the box in stages: the character fill's outline first, directly on bbox, then slant,
  // underline and shadow on a turned copy that is written back at the end. Each stage starts from
  // the result of the one before. An error after the fill stage leaves bbox with the fill's
  // widening only.
  static const char *reporter = "eant_ModifyBboxByTextStyle";
  lower::Clear(err);
  if (!IsCorners(bbox)) {
    lower::Report(err, reporter, 1, "Invalid input bounding box");
    return;
  }
  if (!toolkit) {
    lower::Report(err, reporter, 2, "%s", kToolkitNotInitialized);
    return;
  }
  lower::CalleeReport inner;
  const Eant_TextStyle *style = Family<TextFamily>::Lookup("eant_TextStyleLookupInLibrary", library, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_TextStyleLookupInLibrary");
    return;
  }
  // Frees the evaluated style on every way out, including the error returns. The looked-up style
  // above is only read and stays with the library. The target is null because only the merged
  // settings are needed, not a renderer object.
  struct Evaluated {
    Eant_TextStyle *style;
    ~Evaluated() { eant_TextStyleFree(&style); }
  } evaluated{Family<TextFamily>::Evaluate("eant_TextStyleEvaluate", toolkit, library, style, 1, nullptr, conversion,
                                           &inner)};
  if (!evaluated.style) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_TextStyleEvaluate");
    return;
  }
  const Eant_TextStyle &text = *evaluated.style;
  // A style without a character fill has no outline to widen the box by.
  if (text.fillStyle != -1) {
    eant_ModifyBboxByFillStyle(toolkit, library, text.fillStyle, conversion, bbox, 0, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_ModifyBboxByFillStyle");
      return;
    }
  }
  const bool underline = text.underline == EMSC_TRUE, shadow = text.shadow == EMSC_TRUE;
  // With nothing left to add, the turn into the text's frame and back is skipped.
  if (text.textSlant == 0.0 && !underline && !shadow) return;
  // The sides move in the text's own frame: the box turned so that corner 1 to 2 runs along +x.
  const double height = std::hypot(lower::At<double>(*bbox, 0, 1) - lower::At<double>(*bbox, 0, 0),
                                   lower::At<double>(*bbox, 1, 1) - lower::At<double>(*bbox, 1, 0));
  // The height just measured is the length of the side from corner 0 to corner 1, already
  // including the fill's widening. Turning the box does not change it. The angle and center filled
  // in below are needed to put the box back.
  double angle = 0, cx = 0, cy = 0;
  const lower::MatrixPtr ortho(eant_OrthoBboxAtOrigin(bbox, &angle, &cx, &cy, &inner));
  if (!ortho) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_OrthoBboxAtOrigin");
    return;
  }
  // In the turned frame the corners are 0 lower left, 1 upper left, 2 upper right and 3 lower
  // right, so 0 and 1 form the left side and 2 and 3 the right.
  auto x = [&](int32_t corner) -> double & { return lower::At<double>(*ortho, 0, corner); };
  auto y = [&](int32_t corner) -> double & { return lower::At<double>(*ortho, 1, corner); };
  if (text.textSlant != 0.0) {
    // The slant is in radians and v carries its sign. At height 10, a slant of 0.2 gives about
    // 2.03 and moves corners 2 and 3 to the right; -0.2 gives -2.03 and moves corners 0 and 1 to
    // the left. Both corners of the side move, so the box stays a rectangle.
    const double v = std::tan(text.textSlant) * height;
    const int32_t first = text.textSlant > 0 ? 2 : 0; // the side the slant leans out of
    x(first) += v;
    x(first + 1) += v;
  }
  if (underline) {
    const double d = TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, text.styleUnits,
                                text.underlineDist, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_CoordSysConversionScaleAndTransformY");
      return;
    }
    // An underline without a line style of its own is drawn without width.
    const double m = text.underlineStyle == -1
                         ? 0.0
                         : eant_LineStyleGetWidth(toolkit, library, text.underlineStyle, conversion, &inner) / 2;
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_LineStyleGetWidth");
      return;
    }
    // m is half the line's width. With a distance of 2 and a width of 1, the lower side moves down
    // by 2.5, the distance plus the half of the line lying beyond it, and the left and right sides
    // move out by 0.5 for the line's ends.
    y(0) -= m + d;
    y(3) -= m + d;
    x(0) -= m;
    x(1) -= m;
    x(2) += m;
    x(3) += m;
  }
  if (shadow) {
    const double sx = TextLength(eant_CoordSysConversionScaleAndTransformX, conversion, text.styleUnits,
                                 text.textShadow.dx, &inner);
    // The second conversion is skipped after a failed first one, so the report keeps the original
    // error.
    const double sy = inner ? 0.0
                            : TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, text.styleUnits,
                                         text.textShadow.dy, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_CoordSysConversionScaleAndTransform");
      return;
    }
    // The larger offset, taken without its sign, is applied on all four sides: offsets of -3 and 1
    // give 3, and the box grows by 6 in both width and height.
    const double g = std::max(std::fabs(sx), std::fabs(sy));
    // The rows follow the corner order, each giving the outward direction of its corner; changing
    // the order would pull sides inwards.
    constexpr double kSide[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int32_t c = 0; c < 4; ++c) {
      x(c) += kSide[c][0] * g;
      y(c) += kSide[c][1] * g;
    }
  }
  // Only now do the slant, underline and shadow reach the caller's box, turned back by the same
  // angle and center.
  if (!eant_RotateAndTranslateBbox(ortho.get(), angle, cx, cy, bbox, &inner))
    lower::ReportCallee(err, inner, reporter, 9, "eant_RotateAndTranslateBbox");
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
