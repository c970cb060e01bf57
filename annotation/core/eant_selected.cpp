// The selected styles: the styles, sizes and units that new elements receive. The record is
// described once (kSelectedStyles): its design, copy and free follow from the table.
#include <cmath>
#include <cstring>
#include <vector>

#include "eant_designs_internal.h"
#include "eant_package_internal.h"
#include "eant_info.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "eant_symbol.h"
#include "estr.h"
#include "internal.h"
#include "emsc.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// Copying, freeing, reading and writing in this file all work from this table. A pointer field
// added to the struct needs an entry here with the design of what it points to, as the style
// references have kStyle and the units have kCoordDefinition.
constexpr record::Item kSelectedStylesItems[] = {
    TAVIRON_ITEM(Eant_SelectedStyles, selectedLineStyle, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_SelectedStyles, selectedFillStyle, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_SelectedStyles, selectedTextStyle, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_SelectedStyles, selectedColor, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_SelectedStyles, selectedSymbolData, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_SelectedStyles, selectedTextHeight, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_SelectedStyles, textHeightScaleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_SelectedStyles, selectedSymbolScale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_SelectedStyles, symbolScaleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_SelectedStyles, symbolColorOverride, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_SelectedStyles, symbolColor, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_SelectedStyles, flags, EMIF_TYPE_S32)};
constexpr record::Design kSelectedStyles =
    record::DesignOf<Eant_SelectedStyles>("Eant_SelectedStyles", kSelectedStylesItems);
// Checked while compiling, so a mismatch the design detects stops the build instead of showing up
// in copied or stored records.
static_assert(kSelectedStyles.Matches());

// The child node's name, shared by the write and the read; the two must agree for a stored record
// to be found again.
constexpr const char *kNode = "SelectedStyles";

} // namespace

extern "C" {

Eant_SelectedStyles *eant_SelectedStylesCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Copy and Read below free the contents of a record fresh from here before they fill it, so its
  // pointers have to start out null.
  auto *styles = lower::HeapNew<Eant_SelectedStyles>();
  if (!styles) lower::Report(err, "eant_SelectedStylesCreate", 1, "Error allocating selected styles");
  return styles;
} TAVIRON_GUARD(err, nullptr)

Eant_SelectedStyles *eant_SelectedStylesCopy(const Eant_SelectedStyles *source, Eant_SelectedStyles *target,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedStylesCopy";
  lower::Clear(err);
  // Invalid input returns the target as it was given, so a caller that assigns the result back to
  // its own pointer does not lose its record.
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_SelectedStyles");
    return target;
  }
  // Copying a record onto itself changes nothing, so the work is skipped.
  if (source == target) return target;
  // The deep copy goes into a local record first. The target is changed only after this has
  // succeeded, so a failure leaves its styles intact.
  Eant_SelectedStyles copy{};
  if (!record::Copy(kSelectedStyles, source, &copy)) {
    lower::Report(err, reporter, 3, "Error copying Eant_SelectedStyles");
    return target;
  }
  // A missing target is created only now, when the copy is already made; if that fails, the copied
  // contents have no owner and are freed here.
  if (!target) {
    lower::CalleeReport inner;
    if (!(target = eant_SelectedStylesCreate(&inner))) {
      record::FreeContents(kSelectedStyles, &copy);
      lower::ReportCallee(err, inner, reporter, 2, "eant_SelectedStylesCreate");
      return nullptr;
    }
  }
  copy.flags = target->flags; // the target keeps its own
  // The target's old styles and units are released before the assignment overwrites their
  // pointers. The assignment then moves ownership from `copy` to the target, so `copy` must not be
  // freed afterwards.
  record::FreeContents(kSelectedStyles, target);
  *target = copy;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_SelectedStylesFree(Eant_SelectedStyles **styles) try {
  if (!styles || !*styles) return;
  // The nested styles and units go first, since the record holds the only pointers used to reach
  // them.
  record::FreeContents(kSelectedStyles, *styles);
  emsc_HeapFreeEx(styles);
} TAVIRON_GUARD_QUIET_VOID

Emif_Design *eant_SelectedStylesDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // Registers only this record's own design. The nested designs are put in the dictionary
  // separately, as the write below does.
  return DefineDesigns(dictionary, "eant_SelectedStylesDesignDefine", {{&kSelectedStyles}}, err);
} TAVIRON_GUARD(err, nullptr)

void eant_SelectedStylesWrite(Eant_FileIO *fileIO, const char *nodePath, const Eant_SelectedStyles *styles,
                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedStylesWrite";
  lower::Clear(err);
  // CheckFileIO is given err and the reporter's name, so it reports its own failures and a bare
  // return is enough here. The codes of this function go on from 4.
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!styles) {
    lower::Report(err, reporter, 4, "Invalid input selectedStyles");
    return;
  }
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  const Emif_Design *design = nullptr;
  // Raised before each use, so the three designs report as 5, 6 and 7, and the seek goes on with
  // 8.
  int32_t code = 4;
  // The order matters twice. The nested designs go into the file's dictionary before the record
  // that refers to them, and the last pass leaves `design` on the record's own design, which
  // ehfa_ObjectWrite needs below.
  for (const char *name : {kStyle.name, kCoordDefinition.name, kSelectedStyles.name}) {
    ++code;
    if (!(design = eant_PutDesignInDictionary(data, name, file->dictionary, &inner))) {
      lower::ReportChained(err, inner, reporter, code, "Error returned from eant_PutDesignInDictionary for %s", name);
      return;
    }
  }
  // With no nodePath the file's position is left as it is.
  if (nodePath && !ehfa_EntrySeek(file, EHFA_PATH, nodePath, &inner)) {
    lower::ReportCallee(err, inner, reporter, 8, "ehfa_EntrySeek for nodepath");
    return;
  }
  // The record is written under kNode as a child, with kSelectedStyles.name as its type.
  if (!ehfa_ObjectWrite(file, nullptr, kNode, kSelectedStyles.name, EHFA_CHILD, styles, design, &inner))
    lower::ReportCallee(err, inner, reporter, 9, "ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

Eant_SelectedStyles *eant_SelectedStylesRead(Eant_FileIO *fileIO, const char *nodePath, Eant_SelectedStyles *styles,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedStylesRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  if (nodePath && !ehfa_EntrySeek(file, EHFA_PATH, nodePath, &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntrySeek for nodepath");
    return nullptr;
  }
  // The design comes from the dictionary of the initialised package data, not from the file's own.
  // Without that dictionary the result is null and is reported the same way as a design that was
  // not found.
  const Emif_Design *design =
      data->dictionary ? emif_FindDesignByName(data->dictionary, kSelectedStyles.name, &inner) : nullptr;
  if (!design) {
    lower::ReportCallee(err, inner, reporter, 5, "emif_FindDesignByName");
    return nullptr;
  }
  // The record is read into a fresh one, so that a failure leaves the caller's as it was.
  Eant_SelectedStyles read{};
  if (!ehfa_ObjectRead(file, nullptr, kNode, EHFA_CHILD_NAMED, &read, design, &inner)) {
    record::FreeContents(kSelectedStyles, &read); // what a read cut short had decoded
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectRead");
    return nullptr;
  }
  // The caller's null is replaced by a new record only after the read has succeeded. Failures
  // return null even when the caller passed a record, so the result should not be assigned over
  // the only pointer to that record.
  if (!styles && !(styles = eant_SelectedStylesCreate(&inner))) {
    record::FreeContents(kSelectedStyles, &read);
    lower::ReportCallee(err, inner, reporter, 7, "eant_SelectedStylesCreate");
    return nullptr;
  }
  // The old contents are released, then the assignment takes over everything that was read. Unlike
  // the copy above, this replaces the flags too.
  record::FreeContents(kSelectedStyles, styles);
  *styles = read;
  return styles;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"

// ---- The current styles of a layer ----------------------------------------------------------

namespace {

using StylePtr = lower::Owned<Eant_Style, eant_StyleFree>;
using UnitsPtr = lower::Owned<Eant_CoordDefinition, eant_CoordDefinitionFree>;
using Reference = Eant_Style *Eant_SelectedStyles::*;

// The selected styles of the info, or null after the report (codes 1 and 2).
Eant_SelectedStyles *StylesOf(const Eant_AnnotationInfo *info, const char *reporter, Eerr_ErrorReport **err) {
  // The callers keep codes 1 and 2 free for these two reports and number their own from 3.
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input antInfo");
    return nullptr;
  }
  if (!info->selectedStyles) lower::Report(err, reporter, 2, "Invalid selected styles in input antInfo");
  return info->selectedStyles;
}

// Returns a copy of one style reference, chosen by a pointer to member, so one body serves line,
// fill, text, colour and symbol. The caller owns the copy. A reference that is not set is an error
// here (code 3), unlike in GetUnits.
Eant_Style *GetReference(const Eant_AnnotationInfo *info, Reference member, const char *reporter,
                         const char *empty, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const Eant_SelectedStyles *styles = StylesOf(info, reporter, err);
  if (!styles) return nullptr;
  if (!(styles->*member)) {
    // The text goes through "%s", so a percent sign in it would not be read as a format.
    lower::Report(err, reporter, 3, "%s", empty);
    return nullptr;
  }
  lower::CalleeReport inner;
  Eant_Style *copy = eant_StyleCopy(styles->*member, nullptr, &inner);
  if (!copy) lower::ReportCallee(err, inner, reporter, 4, "eant_StyleCopy");
  return copy;
}

// A copy of the units and the value, when the record is there (codes 1 to 3).
Eant_CoordDefinition *GetUnits(const Eant_AnnotationInfo *info, double Eant_SelectedStyles::*value,
                               Eant_CoordDefinition *Eant_SelectedStyles::*units, double *out,
                               const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const Eant_SelectedStyles *styles = StylesOf(info, reporter, err);
  if (!styles) return nullptr;
  // The value is written before the units are looked at, so a caller gets the size even when the
  // record has no units.
  if (out) *out = styles->*value;
  // Missing units are not an error: null comes back without a report. Callers have to look at err
  // to tell this from a failed copy.
  if (!(styles->*units)) return nullptr;
  lower::CalleeReport inner;
  Eant_CoordDefinition *copy = eant_CoordDefinitionCopy(styles->*units, nullptr, &inner);
  if (!copy) lower::ReportCallee(err, inner, reporter, 3, "eant_CoordDefinitionCopy");
  return copy;
}

// Runs a change of the selected styles: `change` makes what it sets beforehand and stores it only
// when all of it is made, so that a failure leaves every field as it was. A record made here for
// the change goes again when the change fails. Sets the modified flag on success.
template <class Change>
bool Edit(Eant_AnnotationInfo *info, const char *reporter, Eerr_ErrorReport **err, Change &&change) {
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input antInfo");
    return false;
  }
  lower::CalleeReport inner;
  // Owns a record created here until it is attached to the info. On the early returns its
  // destructor frees the record, and info->selectedStyles stays null.
  lower::Owned<Eant_SelectedStyles, eant_SelectedStylesFree> made;
  Eant_SelectedStyles *styles = info->selectedStyles;
  if (!styles) {
    made.reset(styles = eant_SelectedStylesCreate(&inner));
    if (!styles) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_SelectedStylesCreate");
      return false;
    }
  }
  // The change reports its own failure through err, with codes from 3 on, since 1 and 2 are used
  // above.
  if (!change(*styles, err)) return false;
  // Ownership passes to the info only after the change has succeeded. When the record already
  // existed, `made` is empty and there is nothing to attach.
  if (made) info->selectedStyles = made.release();
  info->modified = 1;
  return true;
}

// A new reference, or null after the report (code 3).
Eant_Style *NewReference(const char *fileNodeName, const char *name, int32_t number, const char *reporter,
                         Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The leading null asks for a new style instead of overwriting one, which lets the callers keep
  // the old reference until the new one exists.
  Eant_Style *style = eant_StyleSetValues(nullptr, fileNodeName, name, number, &inner);
  if (!style) lower::ReportCallee(err, inner, reporter, 3, "eant_StyleSetValues");
  return style;
}

bool SetReference(Eant_AnnotationInfo *info, Reference member, const char *fileNodeName, const char *name,
                  int32_t number, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  return Edit(info, reporter, err, [&](Eant_SelectedStyles &styles, Eerr_ErrorReport **e) {
    // The new reference is made before the old one is freed. A failure so keeps the old reference,
    // and fileNodeName or name may point into it while the new one is being made.
    StylePtr style(NewReference(fileNodeName, name, number, reporter, e));
    if (!style) return false;
    eant_StyleFree(&(styles.*member));
    // release() hands the style to the record; without it the owner would free the style at the
    // end of the lambda.
    styles.*member = style.release();
    return true;
  });
}

bool SetUnits(Eant_AnnotationInfo *info, double Eant_SelectedStyles::*value,
              Eant_CoordDefinition *Eant_SelectedStyles::*units, double size, int32_t coordSys,
              const char *unitsName, const char *reporter, Eerr_ErrorReport **err) {
  // Sets a size and its units as a pair. Both are checked or made before either is stored, so the
  // record cannot end up with a new size in the old units.
  lower::Clear(err);
  return Edit(info, reporter, err, [&](Eant_SelectedStyles &styles, Eerr_ErrorReport **e) {
    // A size without a finite value would size every new text or symbol nowhere.
    if (!std::isfinite(size)) {
      // Infinities and NaN are refused before anything is made; zero and negative sizes pass this
      // test.
      lower::Report(e, reporter, 4, "Invalid size %g", size);
      return false;
    }
    lower::CalleeReport inner;
    UnitsPtr made(eant_CoordDefinitionSetValues(nullptr, coordSys, unitsName, &inner));
    if (!made) {
      lower::ReportCallee(e, inner, reporter, 3, "eant_CoordDefinitionSetValues");
      return false;
    }
    eant_CoordDefinitionFree(&(styles.*units));
    styles.*units = made.release();
    styles.*value = size;
    return true;
  });
}

bool SetOverride(Eant_AnnotationInfo *info, int32_t flag, const char *fileNodeName, const char *name,
                 int32_t number, const char *reporter, Eerr_ErrorReport **err) {
  // Stores the override colour and its flag together. The flag is kept as given, and the colour
  // reference is replaced even when the flag turns the override off.
  lower::Clear(err);
  return Edit(info, reporter, err, [&](Eant_SelectedStyles &styles, Eerr_ErrorReport **e) {
    StylePtr style(NewReference(fileNodeName, name, number, reporter, e));
    if (!style) return false;
    eant_StyleFree(&styles.symbolColor);
    styles.symbolColor = style.release();
    styles.symbolColorOverride = flag;
    return true;
  });
}

// The name of a style of the layer's own library, looked up by number; false after the report
// (code 2).
template <auto Lookup>
bool LocalName(const Eant_AnnotationInfo *info, int32_t number, const char *lookup, const char *reporter,
               const char *&name, Eerr_ErrorReport **err) {
  // Dereferences info, so the callers check it first. The name is taken from the library's own
  // entry, so it should be used at once, while that entry is still there.
  lower::CalleeReport inner;
  const auto *style = Lookup(info->styleLib, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 2, lookup);
    return false;
  }
  name = Text(style->styleName);
  return true;
}

// Makes an entry of the layer's own style library current, using its number and the name found
// there. The lookup function is a template argument; `lookup` is its name as text, for the report.
template <auto Lookup>
bool SetFromLocal(Eant_AnnotationInfo *info, Reference member, int32_t number, const char *lookup,
                  const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input antInfo");
    return false;
  }
  const char *name = nullptr;
  if (!LocalName<Lookup>(info, number, lookup, reporter, name, err)) return false;
  lower::CalleeReport inner;
  // The null fileNodeName marks the reference as one to the layer's own library rather than to
  // another file.
  if (SetReference(info, member, nullptr, name, number, reporter, &inner)) return true;
  // SetReference has already reported under this reporter's name, so the report is passed on as it
  // is; wrapping it would name the same function twice.
  lower::PassOn(err, inner);
  return false;
}

// The same steps as SetFromLocal, but symbols live in info->symbolLib and carry their name in
// symbolName, so the shared template does not fit.
bool SetSymbolFromLocal(Eant_AnnotationInfo *info, int32_t number, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input antInfo");
    return false;
  }
  lower::CalleeReport inner;
  const Eant_SymbolData *symbol = eant_SymbolDataLookupInLibrary(info->symbolLib, number, &inner);
  if (!symbol) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataLookupInLibrary");
    return false;
  }
  if (SetReference(info, &Eant_SelectedStyles::selectedSymbolData, nullptr, Text(symbol->symbolName), number,
                   reporter, &inner))
    return true;
  lower::PassOn(err, inner);
  return false;
}

// The number a reference of the current styles names, or -1 without one.
int32_t NumberOf(const Eant_AnnotationInfo *info, Reference member) {
  // Dereferences info without a check, so callers test it before. The -1 differs from every valid
  // style number, which makes a missing reference compare as different and be set.
  const Eant_Style *style = info->selectedStyles ? info->selectedStyles->*member : nullptr;
  return style ? style->number : -1;
}

using FillPtr = lower::Owned<Eant_FillStyle, eant_FillStyleFree>;
using TextPtr = lower::Owned<Eant_TextStyle, eant_TextStyleFree>;

// Declared ahead because the three call one another: a line change can alter the fill, a fill
// change the line and the text, and a text change the fill and the line.
void FromLineStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
void FromFillStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
void FromTextStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);

// Makes the fill style with traceStyle `line` current in place of the current one, whose outline
// differs.
void FromLineStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) {
  static const char *reporter = "eant_SetSelectedStylesFromLineStyle";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  if (number == -1) return lower::Report(err, reporter, 2, "Invalid input lineStyleNum");
  lower::CalleeReport inner;
  // The line is made current first. When FromFillStyle later looks at the new fill, its outline
  // then equals the current line, and it has no need to call back here.
  if (!eant_SetSelectedLineStyleFromLocal(info, number, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "eant_SetSelectedLineStyleFromLocal");
  // selectedStyles exists at this point even if the info came without one, because a successful
  // setter creates it.
  const Eant_Style *fill = info->selectedStyles->selectedFillStyle;
  if (!fill) return;
  FillPtr evaluated(eant_FillStyleEvaluateFromStyle(info->initToolkitData, info->styleLib, fill, 1, nullptr,
                                                    nullptr, &inner));
  if (!evaluated) return lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleEvaluate");
  // A fill without an outline does not depend on the line, and one that already uses this line
  // needs no new style. This test also ends the calls between the three functions.
  if (evaluated->trace != EMSC_TRUE || evaluated->traceStyle == number) return;
  evaluated->traceStyle = number;
  // release() gives the evaluated style away to the library call, so it is not freed here again.
  const int32_t added = eant_FillStyleAddToLibrary(evaluated.release(), info->styleLib, 1, &inner);
  // Failure is told by the report, not by the number returned.
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_FillStyleAddToLibrary");
  FromFillStyle(info, added, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_SetSelectedStylesFromFillStyle");
}

void FromFillStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) {
  static const char *reporter = "eant_SetSelectedStylesFromFillStyle";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  if (number == -1) return lower::Report(err, reporter, 2, "Invalid input fillStyleNum");
  lower::CalleeReport inner;
  if (!eant_SetSelectedFillStyleFromLocal(info, number, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "eant_SetSelectedFillStyleFromLocal");
  // The toolkit data is needed for evaluating both the fill here and the text further down.
  Eint_InitToolkitData *toolkit = info->initToolkitData;
  {
    // A failed lookup leaves `evaluated` null, so a missing style and a failed evaluation share
    // one report, code 4.
    const Eant_FillStyle *own = eant_FillStyleLookupInLibrary(info->styleLib, number, &inner);
    FillPtr evaluated(own ? eant_FillStyleEvaluate(toolkit, info->styleLib, own, 1, nullptr, nullptr, &inner)
                          : nullptr);
    if (!evaluated) return lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleEvaluate");
    // An outlined fill brings its line with it. The call is made only when that line is not yet
    // current, because an unconditional one would send the two functions back and forth.
    if (evaluated->trace == EMSC_TRUE &&
        evaluated->traceStyle != NumberOf(info, &Eant_SelectedStyles::selectedLineStyle)) {
      FromLineStyle(info, evaluated->traceStyle, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedStylesFromLineStyle");
    }
  }
  // Read only now, after the line step, since that step may have replaced the text reference and
  // freed the old one.
  const Eant_Style *text = info->selectedStyles->selectedTextStyle;
  if (!text) return;
  TextPtr evaluated(eant_TextStyleEvaluateFromStyle(toolkit, info->styleLib, text, 1, nullptr, nullptr, &inner));
  if (!evaluated) return lower::ReportCallee(err, inner, reporter, 6, "eant_TextStyleEvaluate");
  // The line derivation above may have made another fill current; the text follows that one.
  const int32_t fill = NumberOf(info, &Eant_SelectedStyles::selectedFillStyle);
  // Text already drawn with the current fill is left alone. Otherwise, with text style 3 using
  // fill 7 and fill 9 now current, a style like 3 but with fill 9 is added and made current.
  if (evaluated->fillStyle == fill) return;
  evaluated->fillStyle = fill;
  // The library receives the changed evaluation as a style to add; the existing text style is not
  // edited, so elements that refer to it keep their look.
  const int32_t added = eant_TextStyleAddToLibrary(evaluated.release(), info->styleLib, 1, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 7, "eant_TextStyleAddToLibrary");
  // The fill of the added style is the current one, so FromTextStyle finds them equal and does not
  // call back here for it.
  FromTextStyle(info, added, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 8, "eant_SetSelectedStylesFromTextStyle");
}

void FromTextStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) {
  static const char *reporter = "eant_SetSelectedStylesFromTextStyle";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  if (number == -1) return lower::Report(err, reporter, 2, "Invalid input textStyleNum");
  lower::CalleeReport inner;
  if (!eant_SetSelectedTextStyleFromLocal(info, number, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "eant_SetSelectedTextStyleFromLocal");
  const Eant_TextStyle *own = eant_TextStyleLookupInLibrary(info->styleLib, number, &inner);
  TextPtr evaluated(
      own ? eant_TextStyleEvaluate(info->initToolkitData, info->styleLib, own, 1, nullptr, nullptr, &inner) : nullptr);
  if (!evaluated) return lower::ReportCallee(err, inner, reporter, 4, "eant_TextStyleEvaluate");
  // The fill is handled before the underline because it may change the current line. The underline
  // test below then compares with the line that is current after that.
  if (evaluated->fillStyle != NumberOf(info, &Eant_SelectedStyles::selectedFillStyle)) {
    FromFillStyle(info, evaluated->fillStyle, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedStylesFromFillStyle");
  }
  // underlineStyle counts only when the text is underlined. Coming last, the underline's line wins
  // over the fill's outline, and FromLineStyle adapts the fill to it.
  if (evaluated->underline == EMSC_TRUE &&
      evaluated->underlineStyle != NumberOf(info, &Eant_SelectedStyles::selectedLineStyle)) {
    FromLineStyle(info, evaluated->underlineStyle, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_SetSelectedStylesFromLineStyle");
  }
}

} // namespace

extern "C" {

// Writes the getter, the setter and the setter from the local library for one kind of style.
// __func__ expands inside each function, so reports carry that function's own name, and #member
// and #LookupFunction put the field and the lookup into the texts. A new kind needs a field of
// type Eant_Style pointer and a lookup that takes the style library and a number.
#define TAVIRON_EANT_SELECTED_REFERENCE(Kind, member, LookupFunction)                                              \
  Eant_Style *eant_GetSelected##Kind(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {                \
    return GetReference(info, &Eant_SelectedStyles::member, __func__,                                               \
                        "Invalid " #member " in selected styles in input antInfo", err);                            \
  } TAVIRON_GUARD(err, nullptr)                                                                                     \
  int32_t eant_SetSelected##Kind(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name,            \
                                 int32_t number, Eerr_ErrorReport **err) try {                                      \
    return SetReference(info, &Eant_SelectedStyles::member, fileNodeName, name, number, __func__, err) ? 1 : 0;     \
  } TAVIRON_GUARD(err, 0)                                                                                           \
  int32_t eant_SetSelected##Kind##FromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) try { \
    return SetFromLocal<LookupFunction>(info, &Eant_SelectedStyles::member, number, #LookupFunction, __func__, err) \
               ? 1                                                                                                  \
               : 0;                                                                                                 \
  } TAVIRON_GUARD(err, 0)

// The symbol reference is not in this list, because its local setter looks in the symbol library;
// its three functions follow by hand.
TAVIRON_EANT_SELECTED_REFERENCE(LineStyle, selectedLineStyle, eant_LineStyleLookupInLibrary)
TAVIRON_EANT_SELECTED_REFERENCE(FillStyle, selectedFillStyle, eant_FillStyleLookupInLibrary)
TAVIRON_EANT_SELECTED_REFERENCE(TextStyle, selectedTextStyle, eant_TextStyleLookupInLibrary)
TAVIRON_EANT_SELECTED_REFERENCE(Color, selectedColor, eant_ColorLookupInLibrary)

#undef TAVIRON_EANT_SELECTED_REFERENCE

Eant_Style *eant_GetSelectedSymbolData(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  return GetReference(info, &Eant_SelectedStyles::selectedSymbolData, __func__,
                      "Invalid selectedSymbolData in selected styles in input antInfo", err);
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SetSelectedSymbolData(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name,
                                   int32_t number, Eerr_ErrorReport **err) try {
  // SetReference returns a bool, which becomes 1 or 0 here.
  return SetReference(info, &Eant_SelectedStyles::selectedSymbolData, fileNodeName, name, number, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SetSelectedSymbolDataFromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) try {
  // Fails when the number is not in the layer's symbol library, while eant_SetSelectedSymbolData
  // stores the reference without looking it up.
  return SetSymbolFromLocal(info, number, __func__, err);
} TAVIRON_GUARD(err, 0)

Eant_CoordDefinition *eant_GetSelectedTextHeightAndScaleUnits(const Eant_AnnotationInfo *info, double *height,
                                                              Eerr_ErrorReport **err) try {
  // The caller owns the returned units. Null without a report means that no units are set, and
  // height has been filled in even so.
  return GetUnits(info, &Eant_SelectedStyles::selectedTextHeight, &Eant_SelectedStyles::textHeightScaleUnits, height,
                  __func__, err);
} TAVIRON_GUARD(err, nullptr)

Eant_CoordDefinition *eant_GetSelectedSymbolScaleAndScaleUnits(const Eant_AnnotationInfo *info, double *size,
                                                               Eerr_ErrorReport **err) try {
  return GetUnits(info, &Eant_SelectedStyles::selectedSymbolScale, &Eant_SelectedStyles::symbolScaleUnits, size,
                  __func__, err);
} TAVIRON_GUARD(err, nullptr)

Eant_Style *eant_GetSelectedSymbolOverrideColor(const Eant_AnnotationInfo *info, int32_t *overrideFlag,
                                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Eant_SelectedStyles *styles = StylesOf(info, __func__, err);
  if (!styles) return nullptr;
  // The flag is written first, so it is known even when there is no colour to return; that case
  // gives null without a report.
  if (overrideFlag) *overrideFlag = styles->symbolColorOverride;
  if (!styles->symbolColor) return nullptr;
  lower::CalleeReport inner;
  Eant_Style *copy = eant_StyleCopy(styles->symbolColor, nullptr, &inner);
  if (!copy) lower::ReportCallee(err, inner, __func__, 3, "eant_StyleCopy");
  return copy;
} TAVIRON_GUARD(err, nullptr)

char *eant_GetSelectedTextHeight(const Eant_AnnotationInfo *info, double *height, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Eant_SelectedStyles *styles = StylesOf(info, __func__, err);
  if (!styles) return nullptr;
  if (height) *height = styles->selectedTextHeight;
  // Only the name of the units is returned here, not their coordinate system;
  // eant_GetSelectedTextHeightAndScaleUnits gives both.
  const char *units = styles->textHeightScaleUnits ? Text(styles->textHeightScaleUnits->units) : nullptr;
  if (!units) return nullptr;
  // The caller gets its own string, so it stays valid when the selected units are replaced later.
  char *copy = estr_Duplicate(units);
  if (!copy) lower::Report(err, __func__, 3, "Error copying textHeightUnits");
  return copy;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SetSelectedTextHeightAndScaleUnits(Eant_AnnotationInfo *info, double height, int32_t coordSys,
                                                const char *units, Eerr_ErrorReport **err) try {
  return SetUnits(info, &Eant_SelectedStyles::selectedTextHeight, &Eant_SelectedStyles::textHeightScaleUnits, height,
                  coordSys, units, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SetSelectedTextHeight(Eant_AnnotationInfo *info, double height, const char *units,
                                   Eerr_ErrorReport **err) try {
  // The short form for heights in the output coordinate system; it replaces a coordinate system
  // set earlier through the longer form.
  return SetUnits(info, &Eant_SelectedStyles::selectedTextHeight, &Eant_SelectedStyles::textHeightScaleUnits, height,
                  EEVG_OUTPUT, units, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SetSelectedSymbolScaleAndScaleUnits(Eant_AnnotationInfo *info, double size, int32_t coordSys,
                                                 const char *units, Eerr_ErrorReport **err) try {
  return SetUnits(info, &Eant_SelectedStyles::selectedSymbolScale, &Eant_SelectedStyles::symbolScaleUnits, size,
                  coordSys, units, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SetSelectedSymbolOverrideColor(Eant_AnnotationInfo *info, int32_t overrideFlag, const char *fileNodeName,
                                            const char *name, int32_t number, Eerr_ErrorReport **err) try {
  return SetOverride(info, overrideFlag, fileNodeName, name, number, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t eant_SetSelectedSymbolOverrideColorFromLocal(Eant_AnnotationInfo *info, int32_t overrideFlag, int32_t number,
                                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, __func__, 1, "Invalid input antInfo");
    return 0;
  }
  const char *name = nullptr;
  // -1 stands for no colour: the lookup is skipped, the name stays null, and a reference with
  // number -1 is stored along with the flag. Any other number has to be in the layer's library.
  if (number != -1 && !LocalName<eant_ColorLookupInLibrary>(info, number, "eant_ColorLookupInLibrary", __func__,
                                                             name, err))
    return 0;
  lower::CalleeReport inner;
  // The error goes into inner and is passed on unwrapped, since SetOverride already reports under
  // this function's name.
  if (SetOverride(info, overrideFlag, nullptr, name, number, __func__, &inner)) return 1;
  lower::PassOn(err, inner);
  return 0;
} TAVIRON_GUARD(err, 0)

void eant_SetSelectedStylesFromLineStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) try {
  FromLineStyle(info, number, err);
} TAVIRON_GUARD_VOID(err)

void eant_SetSelectedStylesFromFillStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) try {
  FromFillStyle(info, number, err);
} TAVIRON_GUARD_VOID(err)

void eant_SetSelectedStylesFromTextStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) try {
  FromTextStyle(info, number, err);
} TAVIRON_GUARD_VOID(err)

void eant_SetSelectedSymbolDataFromBaseSymbol(Eant_AnnotationInfo *info, Eant_SymbolLibrary *library,
                                              const Eant_Style *symbol, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SetSelectedSymbolDataFromBaseSymbol";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  if (!symbol) return lower::Report(err, reporter, 2, "Invalid input symbolData");
  lower::CalleeReport inner;
  // An alias (a definition without elements of its own over a base) stands for its base; a chain
  // that comes back to a definition it passed is refused.
  std::vector<const Eant_SymbolData *> passed;
  // Example: symbol A has no elements and is based on B, which has none either and is based on C,
  // which has elements. The loop passes A and B and makes C current.
  const Eant_Style *reference = symbol;
  for (;;) {
    // Resolved anew at every step, because each reference may lead to another library than the one
    // before it.
    Eant_SymbolLibrary *found = eant_SymbolLibraryGetFromStyle(info->initToolkitData, library, reference, &inner);
    if (!found) {
      // No library is a failure with or without a report from the callee; both cases use code 3.
      if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryGetFromStyle");
      return lower::Report(err, reporter, 3, "Invalid input symbol library");
    }
    const Eant_SymbolData *data = eant_SymbolDataLookupInLibrary(found, reference->number, &inner);
    if (!data) return lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataLookupInLibrary");
    // The walk ends at the first definition that has elements, and also at one without a base,
    // since there is nothing further to follow even if it is empty.
    if (data->elementList || !data->baseSymbol) {
      // The name comes from the definition reached, the file node and the number from the
      // reference that led to it.
      if (!eant_SetSelectedSymbolData(info, Text(reference->fileNodeName), Text(data->symbolName), reference->number,
                                      &inner))
        lower::ReportCallee(err, inner, reporter, 6, "eant_SetSelectedSymbolData");
      return;
    }
    // Definitions are compared by address. With A based on B and B based on A, the third step
    // finds A again and reports code 5; without this test the loop would not end.
    for (const Eant_SymbolData *seen : passed)
      if (seen == data) return lower::Report(err, reporter, 5, "Base symbol chain loops");
    passed.push_back(data);
    // The reference now points into the definition just looked up, and the next step starts from
    // the library that definition was found in.
    reference = data->baseSymbol;
    library = found;
  }
} TAVIRON_GUARD_VOID(err)

void eant_SetSelectedStylesFromSymbolData(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SetSelectedStylesFromSymbolData";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  // A reference on the stack that carries only the number. It owns no strings, so there is nothing
  // to free.
  Eant_Style reference{{0, nullptr}, {0, nullptr}, number};
  lower::CalleeReport inner;
  eant_SetSelectedSymbolDataFromBaseSymbol(info, info->symbolLib, &reference, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SetSelectedSymbolDataFromBaseSymbol");
} TAVIRON_GUARD_VOID(err)

void eant_SelectedStylesInit(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedStylesInit";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  const Eant_InitData *data = PackageData(info->initToolkitData);
  if (!data) return lower::Report(err, reporter, 2, kPackageNotInitialized);
  lower::CalleeReport inner;
  // Pairs each setter with its name, so a failure can be reported under the setter that caused it.
  struct Step {
    int32_t (*set)(Eant_AnnotationInfo *, int32_t, Eerr_ErrorReport **);
    const char *name;
  };
  // Raised before each setter runs, so the five report as 3 to 7 in list order and the calls after
  // the loop go on with 8. A setter added to the list shifts these codes onto 8.
  int32_t code = 2;
  for (const Step &step : {Step{eant_SetSelectedLineStyleFromLocal, "eant_SetSelectedLineStyleFromLocal"},
                           Step{eant_SetSelectedFillStyleFromLocal, "eant_SetSelectedFillStyleFromLocal"},
                           Step{eant_SetSelectedTextStyleFromLocal, "eant_SetSelectedTextStyleFromLocal"},
                           Step{eant_SetSelectedColorFromLocal, "eant_SetSelectedColorFromLocal"},
                           Step{eant_SetSelectedSymbolDataFromLocal, "eant_SetSelectedSymbolDataFromLocal"}}) {
    ++code;
    // Number 0 of each library is the starting choice, so the style library and the symbol library
    // must already hold their entries 0. The first failure ends the function, and what was set
    // before it stays.
    if (!step.set(info, 0, &inner)) return lower::ReportCallee(err, inner, reporter, code, step.name);
  }
  // The starting sizes and units come from the package data, measured in the output coordinate
  // system.
  if (!eant_SetSelectedTextHeightAndScaleUnits(info, data->textHeight, EEVG_OUTPUT, data->textUnits, &inner))
    return lower::ReportCallee(err, inner, reporter, 8, "eant_SetSelectedTextHeightAndScaleUnits");
  if (!eant_SetSelectedSymbolScaleAndScaleUnits(info, data->symbolSize, EEVG_OUTPUT, data->symbolUnits, &inner))
    return lower::ReportCallee(err, inner, reporter, 9, "eant_SetSelectedSymbolScaleAndScaleUnits");
  // The override starts switched on, with colour 0 of the layer's library.
  if (!eant_SetSelectedSymbolOverrideColorFromLocal(info, EMSC_TRUE, 0, &inner))
    lower::ReportCallee(err, inner, reporter, 10, "eant_SetSelectedSymbolOverrideColorFromLocal");
} TAVIRON_GUARD_VOID(err)

void eant_AnnotationInfoSelectedStylesCopy(Eant_AnnotationInfo *target, Eant_AnnotationInfo *source,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AntInfoDefaultStylesCopy";
  lower::Clear(err);
  if (!target || !source) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  const Eant_SelectedStyles *from = source->selectedStyles;
  if (!from) return lower::Report(err, reporter, 2, "Invalid selected styles in input antInfo");
  lower::CalleeReport inner;
  // The styles of the source's library, evaluated there and added to the target's (an equal one is
  // reused), become current in the target.
  struct Step {
    // A number is only valid in its own library, so `copy` turns the source's number into the
    // target's before `set` makes it current. Line style 3 of the source may, for instance, become
    // 12 in the target.
    const Eant_Style *style;
    int32_t (*copy)(int32_t, Eant_StyleLibrary *, Eant_StyleLibrary *, Eerr_ErrorReport **);
    int32_t (*set)(Eant_AnnotationInfo *, int32_t, Eerr_ErrorReport **);
    const char *copyName;
  };
  for (const Step &step : {Step{from->selectedColor, eant_ColorCopyBetweenLibs, eant_SetSelectedColorFromLocal,
                                "eant_ColorCopyBetweenLibs"},
                           Step{from->selectedLineStyle, eant_LineStyleCopyBetweenLibs,
                                eant_SetSelectedLineStyleFromLocal, "eant_LineStyleCopyBetweenLibs"},
                           Step{from->selectedFillStyle, eant_FillStyleCopyBetweenLibs,
                                eant_SetSelectedFillStyleFromLocal, "eant_FillStyleCopyBetweenLibs"},
                           Step{from->selectedTextStyle, eant_TextStyleCopyBetweenLibs,
                                eant_SetSelectedTextStyleFromLocal, "eant_TextStyleCopyBetweenLibs"}}) {
    // A reference the source does not have is skipped, and the target keeps its own.
    if (!step.style) continue;
    const int32_t number = step.copy(step.style->number, source->styleLib, target->styleLib, &inner);
    // Either a report or a negative number means that the copy failed.
    if (inner || number < 0) return lower::ReportCallee(err, inner, reporter, 3, step.copyName);
    if (!step.set(target, number, &inner)) return lower::ReportCallee(err, inner, reporter, 4, "the setter");
  }
  // The symbol is not copied between libraries: its file node, name and number are taken over as
  // they are.
  if (const Eant_Style *symbol = from->selectedSymbolData;
      symbol && !eant_SetSelectedSymbolData(target, Text(symbol->fileNodeName), Text(symbol->name), symbol->number,
                                            &inner))
    return lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedSymbolData");
  // Without an override colour, or with the number -1 that stands for none, the target's colour
  // and flag both stay as they were.
  if (from->symbolColor && from->symbolColor->number != -1) {
    const int32_t number = eant_ColorCopyBetweenLibs(from->symbolColor->number, source->styleLib, target->styleLib,
                                                     &inner);
    if (inner || number < 0) return lower::ReportCallee(err, inner, reporter, 6, "eant_ColorCopyBetweenLibs");
    if (!eant_SetSelectedSymbolOverrideColorFromLocal(target, from->symbolColorOverride, number, &inner))
      return lower::ReportCallee(err, inner, reporter, 7, "eant_SetSelectedSymbolOverrideColorFromLocal");
  }
  // A source without units still hands over its height, with the output coordinate system and no
  // units name. The symbol scale below is treated the same way.
  const Eant_CoordDefinition *heightUnits = from->textHeightScaleUnits;
  if (!eant_SetSelectedTextHeightAndScaleUnits(target, from->selectedTextHeight,
                                               heightUnits ? heightUnits->coordSys : EEVG_OUTPUT,
                                               heightUnits ? Text(heightUnits->units) : nullptr, &inner))
    return lower::ReportCallee(err, inner, reporter, 8, "eant_SetSelectedTextHeightAndScaleUnits");
  const Eant_CoordDefinition *sizeUnits = from->symbolScaleUnits;
  if (!eant_SetSelectedSymbolScaleAndScaleUnits(target, from->selectedSymbolScale,
                                                sizeUnits ? sizeUnits->coordSys : EEVG_OUTPUT,
                                                sizeUnits ? Text(sizeUnits->units) : nullptr, &inner))
    return lower::ReportCallee(err, inner, reporter, 9, "eant_SetSelectedSymbolScaleAndScaleUnits");
  // The setters above do not touch the flags, so they are carried over by hand. selectedStyles
  // exists here because the setters that just succeeded create it when needed.
  target->selectedStyles->flags = from->flags;
  // The current and the default styles each get a deep copy of their own, since every record frees
  // its own contents. eant_SelectedStylesCopy keeps the flags of its target, so the flags set
  // above do not reach these two.
  for (Eant_SelectedStyles *Eant_AnnotationInfo::*copy :
       {&Eant_AnnotationInfo::currentStyles, &Eant_AnnotationInfo::defaultStyles}) {
    Eant_SelectedStyles *made = eant_SelectedStylesCopy(target->selectedStyles, target->*copy, &inner);
    if (!made) return lower::ReportCallee(err, inner, reporter, 10, "eant_SelectedStylesCopy");
    // Needed for a member that was null: the copy then made a new record, which the info has to
    // take over.
    target->*copy = made;
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
