// What the vertex element types (polyline, polygon, point) do alike, written once over a traits
// type: the record {flags, style number, vector data} with its create, free, copy, print, write
// and read; the element's creation, keyword list, style and coordinate setters, map-space
// coordinates, box, copy, replacement of values or of one line, the transform baked into the
// coordinates, conversion to map units, reprojection, counting and naming. A type's own file
// gives its traits, its render and hit test, and its exported faces, which pass their own names
// as reporters. Only the element files include it.
#ifndef TAVIRON_ANNOTATION_ELEMENTS_EANT_VERTEX_INTERNAL_H
#define TAVIRON_ANNOTATION_ELEMENTS_EANT_VERTEX_INTERNAL_H

#include <cstdarg>
#include <string>

#include "eant_element_internal.h"
#include "eant_elementforms_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_style.h"
#include "eant_info.h"
#include "eant_stylelib.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "exfr.h"
#include "keywords.h"

namespace taviron::eant::vertex {

namespace lower = taviron::lower;
using V = lower::Value;

using LineStylePtr = lower::Owned<Eevg_LineStyle, eevg_LineStyleFree>;

// Makes the style of that kind (2 line, 4 fill, 8 text) current in the layer: alone (only), else
// with the styles that go with it.
inline bool SelectCurrentStyle(Eant_AnnotationInfo *info, int32_t kind, int32_t number, bool only,
                               Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  switch (kind) {
  case 2:
    only ? void(eant_SetSelectedLineStyleFromLocal(info, number, &inner))
         : eant_SetSelectedStylesFromLineStyle(info, number, &inner);
    break;
  case 4:
    only ? void(eant_SetSelectedFillStyleFromLocal(info, number, &inner))
         : eant_SetSelectedStylesFromFillStyle(info, number, &inner);
    break;
  default:
    only ? void(eant_SetSelectedTextStyleFromLocal(info, number, &inner))
         : eant_SetSelectedStylesFromTextStyle(info, number, &inner);
    break;
  }
  if (!inner) return true;
  lower::PassOn(err, inner);
  return false;
}

// The style families of the vertex types: the line styles (polyline, point) and the fill styles
// (polygon).
#define TAVIRON_EANT_VERTEX_STYLES(Name, Family, word, KEY, selectKind)                                      \
  struct Name {                                                                                              \
    static constexpr const char *kStyleWord = #word;                                                         \
    static constexpr const char *kStyleReference = "Invalid input " #word;                                   \
    static constexpr int32_t kStyleKeyword = EANT_ELEMKEY_##KEY;                                             \
    static constexpr int32_t kStyleByStyleKeyword = EANT_ELEMKEY_##KEY##BYSTYLE;                             \
    static constexpr int32_t kSelectKind = selectKind;                                                       \
    static constexpr auto &IncrementUseCount = eant_##Family##IncrementUseCount;                             \
    static constexpr auto &AddToLocalLibrary = eant_##Family##AddToLocalLibrary;                             \
    static constexpr auto &CopyBetweenLibs = eant_##Family##CopyBetweenLibs;                                 \
    static constexpr const char *kIncrementName = "eant_" #Family "IncrementUseCount";                       \
    static constexpr const char *kAddToLocalName = "eant_" #Family "AddToLocalLibrary";                      \
    static constexpr const char *kCopyBetweenName = "eant_" #Family "CopyBetweenLibs";                       \
    static constexpr const char *kGrowBoxName = "eant_ModifyBboxBy" #Family;                                 \
  };
TAVIRON_EANT_VERTEX_STYLES(LineStyles, LineStyle, lineStyle, LINESTYLE, 2)
TAVIRON_EANT_VERTEX_STYLES(FillStyles, FillStyle, fillStyle, FILLSTYLE, 4)
#undef TAVIRON_EANT_VERTEX_STYLES

// The slots of a vertex type (its own file declares the type with this macro): its exported
// operations. The table's style slot with the box recomputed takes a style number: it sets the
// style through the keyword list, as the reference form does.
#define TAVIRON_EANT_VERTEX_SLOTS(Kind)                                                                      \
  TAVIRON_EANT_TYPED_SLOTS(Kind)                                                                             \
  static constexpr auto &Read = eant_##Kind##ElementRead;

// A traits type T names:
//   Record, Type (the registered element type), kCode, kKind ("Polyline"), kLower ("polyline"),
//   kStyleWord ("lineStyle"), kStyle and kCoords (members of Record), kStyleKeyword,
//   kStyleByStyleKeyword, kCoordsKeyword, kCounter (member of Eant_ElementInfo), kSelectKind,
//   kNodeName, kOldForm and kForm (the record's stored versions), kKeywordMessage, kSetCoordsName, kSetCoordsInvalid,
//   kAddXFormCode (code of a failed eant_AddXForm in the map coordinates), kStyleReference
//   ("Invalid input lineStyle"), and the faces ElementCreate, SetValues, SetStyle,
//   SetStyleByStyle, SetCoords, MapVectorData, GetVectorData and CopyRecord, and the style
//   family's IncrementUseCount, AddToLocalLibrary, CopyBetweenLibs, and GrowBox (info, corners,
//   conversion, err).
template <class T> struct Vertex : element::TypedElement<T, Vertex<T>> {
  using Base = element::TypedElement<T, Vertex<T>>;
  using Record = typename T::Record;
  using Base::ElementCreate;
  using Base::ElementFree;
  using Base::Name;
  using Base::RecordOf;
  using Base::Table;

  static Eant_VectorData *&Coords(Record *record) { return record->*T::kCoords; }
  static Eant_VectorData *Coords(const Record *record) { return record->*T::kCoords; }
  static int32_t &Style(Record *record) { return record->*T::kStyle; }

  // ---- The record ----

  static Record *Create(const char *reporter, Eerr_ErrorReport **err) {
    auto *record = lower::HeapNew<Record>();
    if (!record) {
      lower::Report(err, reporter, 1, "Error allocating %s", T::kKind);
      return nullptr;
    }
    Style(record) = -1;
    return record;
  }

  static void Free(Record **record) {
    if (!record || !*record) return;
    eant_VectorDataFree(&Coords(*record));
    lower::HeapDelete(*record);
    *record = nullptr;
  }

  // The style and the coordinates (not the flags) into target or a new record.
  static Record *Copy(const char *reporter, const Record *source, Record *target, Eerr_ErrorReport **err) {
    if (!source) {
      lower::Report(err, reporter, 1, "Invalid input Eant_%s", T::kKind);
      return target;
    }
    lower::CalleeReport inner;
    Record *made = nullptr;
    if (!target && !(target = made = Create(reporter, &inner))) {
      lower::PassOn(err, inner);
      return nullptr;
    }
    if (Coords(source)) {
      Eant_VectorData *copy = eant_VectorDataCopy(Coords(source), Coords(target), &inner);
      if (!copy || inner) {
        const bool madeHere = made != nullptr;
        Free(&made);
        lower::ReportCallee(err, inner, reporter, 3, "eant_VectorDataCopy");
        return madeHere ? nullptr : target;
      }
      Coords(target) = copy;
    } else {
      eant_VectorDataFree(&Coords(target));
    }
    Style(target) = source->*T::kStyle;
    return target;
  }

  static void Print(const char *reporter, const Record *record, Eerr_ErrorReport **err) {
    if (!record) return lower::Report(err, reporter, 1, "Invalid input Eant_%s", T::kKind);
    efio_Printf("%s - %ld\n", T::kStyleWord, static_cast<long>(record->*T::kStyle));
    lower::CalleeReport inner;
    eant_VectorDataPrint(Coords(record), &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_VectorDataPrint");
  }

  // Writes the record as the child T::kNodeName of the current entry (which it leaves current).
  static void Write(const char *reporter, Eant_FileIO *fileIO, const Record *record, Eerr_ErrorReport **err) {
    const Emif_Design *design = Base::WriteDesign(
        reporter, fileIO, record, kVectorData2.name, "eant_PutDesignInDictionary for VectorData_2_Eant",
        lower::Format("eant_PutDesignInDictionary for %s", T::kForm.name), err);
    if (!design) return;
    Ehfa_File *file = fileIO->file;
    lower::CalleeReport inner;
    void *coords = eant_VectorDataCopyToPrivate(Coords(record), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 7, "eant_VectorDataCopyToPrivate");
    record::Entry<T::kForm.size> stored;
    record::PutVersion(T::kForm, record, stored.Data());
    record::StoredAt<void *>(T::kForm, kVertexCoords, stored.Data()) = coords;
    const Ehfa_Entry *written =
        ehfa_ObjectWrite(file, nullptr, T::kNodeName, T::kForm.name, EHFA_CHILD, stored.Data(), design, &inner);
    FreeWrittenVectorData(coords);
    if (!written || inner) lower::ReportCallee(err, inner, reporter, 8, "ehfa_ObjectWrite");
  }

  // Reads the child T::kNodeName of the current entry into record (its coordinates replaced) or a
  // new record; the design follows the layer's version.
  static Record *Read(const char *reporter, Eant_FileIO *fileIO, Record *record, Eerr_ErrorReport **err) {
    Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
    if (!data) return nullptr;
    const int32_t version = fileIO->annotationVersion;
    if (!KnownVersion(version, reporter, 11, err)) return nullptr;
    const bool older = version < 2;
    const record::Design &form = older ? T::kOldForm : T::kForm;
    lower::CalleeReport inner;
    const Emif_Design *design = data->dictionary ? emif_FindDesignByName(data->dictionary, form.name, &inner) : nullptr;
    if (!design) {
      inner.Drop();
      lower::Report(err, reporter, older ? 5 : 8, "Error returned from emif_FindDesignByName");
      return nullptr;
    }
    const int32_t position = fileIO->versionFlags == 1 ? EHFA_FOLLOWING : EHFA_CHILD_NAMED;
    record::Entry<T::kForm.size> stored;
    if (!ehfa_ObjectRead(fileIO->file, nullptr, T::kNodeName, position, stored.Data(), design, &inner) || inner) {
      record::FreeContents(form, stored.Data());
      lower::ReportCallee(err, inner, reporter, older ? 6 : 9, "ehfa_ObjectRead");
      return nullptr;
    }
    void *storedCoords = record::StoredAt<void *>(form, kVertexCoords, stored.Data());
    Eant_VectorData *coords = older ? eant_VectorDataCopyFromPrivate(storedCoords, &inner)
                                    : eant_VectorDataCopyFromPrivate2(storedCoords, &inner);
    record::FreeContents(form, stored.Data());
    if (inner) {
      lower::ReportCallee(err, inner, reporter, older ? 7 : 10,
                          older ? "eant_VectorDataCopyFromPrivate" : "eant_VectorDataCopyFromPrivate2");
      return nullptr;
    }
    Record taken{};
    record::TakeVersion(form, stored.Data(), &taken); // the style and, from version 2 on, the flags
    // Committed only now: a failed read leaves a given record as it was.
    if (!record && !(record = Create(reporter, &inner))) {
      eant_VectorDataFree(&coords);
      lower::ReportCallee(err, inner, reporter, 4, Name("eant_%sCreate").c_str());
      return nullptr;
    }
    eant_VectorDataFree(&Coords(record));
    Coords(record) = coords;
    Style(record) = Style(&taken);
    if (!older) record->flags = taken.flags;
    return record;
  }

  // ---- Checks ----

  // The element of this type (codes 1 and 2 with the given texts), or null after the report.
  static bool Check(const char *reporter, const Eant_Element *element, const char *invalid, bool article,
                    Eerr_ErrorReport **err) {
    if (!element) {
      lower::Report(err, reporter, 1, "%s", invalid);
      return false;
    }
    if (element->elmType != T::kCode) {
      lower::Report(err, reporter, 2, article ? "Input element is not a %s" : "Input element is not %s", T::kLower);
      return false;
    }
    return true;
  }

  // ---- The element ----


  static constexpr lower::Keyword kKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {T::kStyleKeyword, {V::Int}},
      {T::kStyleByStyleKeyword, {V::Pointer}},
      {T::kCoordsKeyword, {V::Int, V::Pointer}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, T::kKeywordMessage};

  // The factory: creates the element when none is given (and frees it again on a failure), applies
  // the keywords in order, recomputes the box and fires the moved callbacks when the geometry or
  // the style changed, and the modified callbacks whenever an annotation info is given.
  static Eant_Element *SetValues(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element,
                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, va_list ap) {
    lower::CalleeReport inner;
    Eant_Element *made = nullptr;
    if (!element && !(element = made = T::ElementCreate(info, &inner))) {
      lower::ReportCallee(err, inner, reporter, 1, Name("eant_%sElementCreate").c_str());
      return nullptr;
    }
    if (element->elmType != T::kCode) {
      lower::Report(err, reporter, 2, "Input element is not %s", T::kLower);
      return element;
    }
    const auto fail = [&](int32_t code, const char *callee) {
      lower::ReportCallee(err, inner, reporter, code, callee);
      return false;
    };
    bool moved = false;
    const bool ended = lower::ReadKeywords(kKeywordList, ap, reporter, 12, err, [&](int32_t key,
                                                                                   const lower::KeywordValues &v) {
      bool handled = false;
      const bool applied = element::ApplyCommonKeyword(reporter, element, key, v, handled, moved, err);
      if (handled) return applied;
      if (key == T::kStyleKeyword) {
        T::SetStyle(info, element, v.Int(0), &inner);
        if (inner) return fail(9, Name("eant_%sElementSetStyle").c_str());
      } else if (key == T::kStyleByStyleKeyword) {
        T::SetStyleByStyle(info, element, v.Pointer<Eant_Style>(0), &inner);
        if (inner) return fail(10, Name("eant_%sElementSetStyleByStyle").c_str());
      } else {
        T::SetCoords(element, v.Int(0), v.Pointer<const Efga_CoordinateBlock>(1), &inner);
        if (inner) return fail(11, T::kSetCoordsName);
      }
      moved = true;
      return true;
    });
    const bool ok = element::FinishSetValues(reporter, info, element, conversion, ended, moved, 13, err);
    if (!ok && made) {
      ElementFree(&made);
      return nullptr;
    }
    return element;
  }

  // The style number: the record is made when missing; with an annotation info the style's use
  // count rises (the replaced style's count is left as it was).
  static void SetStyle(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                       const char *invalid, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, invalid, false, err)) return;
    lower::CalleeReport inner;
    if (!element->info && !(element->info = Create(reporter, &inner)))
      return lower::ReportCallee(err, inner, reporter, 3, Name("eant_%sCreate").c_str());
    Style(RecordOf(element)) = number;
    if (!info) return;
    T::IncrementUseCount(info->styleLib, number, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 4, T::kIncrementName);
  }

  static void SetStyleByStyle(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element,
                              Eant_Style *style, Eerr_ErrorReport **err) {
    if (!style) return lower::Report(err, reporter, 1, "%s", T::kStyleReference);
    lower::CalleeReport inner;
    const int32_t number = T::AddToLocalLibrary(info, style, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, T::kAddToLocalName);
    T::SetStyle(info, element, number, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, Name("eant_%sElementSetStyle").c_str());
  }

  // A copy of the block becomes the coordinates; the transform is reset to identity.
  static void SetCoords(const char *reporter, Eant_Element *element, int32_t source,
                        const Efga_CoordinateBlock *block, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, T::kSetCoordsInvalid, false, err)) return;
    lower::CalleeReport inner;
    if (!element->info && !(element->info = Create(reporter, &inner)))
      return lower::ReportCallee(err, inner, reporter, 3, Name("eant_%sCreate").c_str());
    Eant_VectorData *&coords = Coords(RecordOf(element));
    if (!coords && !(coords = eant_VectorDataCreate(&inner)))
      return lower::ReportCallee(err, inner, reporter, 4, "eant_VectorDataCreate");
    eant_VectorDataSet(coords, source, block, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_VectorDataSet");
    eant_ElementInitXformMatrix(element, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_ElementInitXformMatrix");
  }

  static int32_t GetStyle(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", false, err)) return -1;
    if (!element->info) {
      lower::Report(err, reporter, 3, "Input element does not contain %s info", T::kLower);
      return -1;
    }
    return Style(RecordOf(element));
  }

  // The coordinates in map space (the element's transform, its units carried to map units, then
  // the extra transform) into block or a new block; the caller owns the result.
  static Efga_CoordinateBlock *MapVectorData(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                                             Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block,
                                             Eerr_ErrorReport **err) {
    if (!element) {
      lower::Report(err, reporter, 1, "Invalid element");
      return block;
    }
    if (element->elmType != T::kCode) {
      lower::Report(err, reporter, 2, "Input element is not a %s", T::kLower);
      return block;
    }
    if (!element->info) {
      lower::Report(err, reporter, 3, "Invalid %s info", T::kLower);
      return block;
    }
    lower::CalleeReport inner;
    // An element without position units is placed in the layer's map units.
    lower::PolynomialPtr translation;
    if (element->positionUnits) {
      translation.reset(eant_CoordSysConversionGetTranslationPolyAllowNULL(conversion, element->positionUnits, &inner));
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_CoordSysConversionGetTranslationPolyAllowNULL");
        return block;
      }
    }
    lower::PolynomialPtr composed;
    const Efga_Polynomial *poly = element->xformMatrix;
    if (translation) {
      if (!(composed.reset(efga_PolynomialComposition(element->xformMatrix, translation.get(), &inner)), composed)) {
        lower::ReportCallee(err, inner, reporter, 5, "efga_PolynomialComposition");
        return block;
      }
      poly = composed.get();
    }
    lower::XFormPtr transform(eant_AddXForm(poly, xform, &inner));
    if (!transform) {
      lower::ReportCallee(err, inner, reporter, T::kAddXFormCode, "eant_AddXForm");
      return block;
    }
    Efga_CoordinateBlock *result = eant_VectorDataGet(Coords(RecordOf(element)), transform.get(), block, &inner);
    if (inner || !result) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_VectorDataGet");
      if (result != block) efga_CoordBlockDelete(result, nullptr);
      return block;
    }
    return result;
  }

  // A new map-space block, or null after the report (under `code` of the reporter).
  static lower::CoordBlockPtr MapBlock(const char *reporter, int32_t code, Eant_Element *element,
                                       _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    lower::CoordBlockPtr block(T::MapVectorData(element, xform, conversion, nullptr, &inner));
    if (inner || !block) {
      lower::ReportCallee(err, inner, reporter, code, Name("eant_Get%sMapVectorData").c_str());
      return nullptr;
    }
    return block;
  }

  // Carries a map-space block back into the element's units, in place.
  static bool ToElementUnits(const char *reporter, int32_t code, Eant_Element *element,
                             Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block, Eerr_ErrorReport **err) {
    if (!element->positionUnits) return true;
    lower::CalleeReport inner;
    lower::PolynomialPtr inverse(
        eant_CoordSysConversionGetInvTranslationPoly(conversion, element->positionUnits, &inner));
    if (!inverse) {
      lower::ReportCallee(err, inner, reporter, code, "eant_CoordSysConversionGetInvTranslationPoly");
      return false;
    }
    lower::XFormPtr transform(exfr_XFormCreate(inverse.get(), 0, &inner));
    if (!transform) {
      lower::ReportCallee(err, inner, reporter, code, "exfr_XFormCreate");
      return false;
    }
    if (!exfr_CoordBlockTransform(transform.get(), block, block, &inner) || inner) {
      lower::ReportCallee(err, inner, reporter, code, "exfr_CoordBlockTransform");
      return false;
    }
    return true;
  }

  // The coordinates in the element's own units with its transform applied.
  static Efga_CoordinateBlock *GetVectorData(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                                             Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block,
                                             Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    Efga_CoordinateBlock *result = T::MapVectorData(element, xform, conversion, block, &inner);
    if (inner || !result) {
      lower::ReportCallee(err, inner, reporter, 1, Name("eant_Get%sMapVectorData").c_str());
      return block;
    }
    if (!ToElementUnits(reporter, 2, element, conversion, result, err)) {
      if (result != block) efga_CoordBlockDelete(result, nullptr);
      return block;
    }
    return result;
  }

  // Replaces line `index` by part (in map units; the block then owns it); another index changes
  // nothing. The element takes the coordinates back through its keyword list.
  static void ReplaceVectorDataElement(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                                       Egda_BaseData *part, int32_t index, Eerr_ErrorReport **err) {
    lower::CoordBlockPtr block = MapBlock(reporter, 1, element, nullptr, conversion, err);
    if (!block) return;
    if (index < 0 || index >= block->count) return;
    if (!part || part->rows != 2 || part->pixelType != EGDA_TYPE_F64)
      return lower::Report(err, reporter, 2, "Invalid input vector data element");
    egda_BaseDataDelete(block->parts[index], nullptr);
    block->parts[index] = part;
    if (!ToElementUnits(reporter, 3, element, conversion, block.get(), err)) {
      block->parts[index] = nullptr; // the caller keeps its part
      return;
    }
    lower::CalleeReport inner;
    T::SetValues(element->antInfo, element, conversion, &inner, T::kCoordsKeyword, EANT_LOCAL, block.get(),
                 EANT_ELEMKEY_END);
    if (inner) {
      block->parts[index] = nullptr;
      lower::ReportCallee(err, inner, reporter, 4, Name("eant_%sElementSetValues").c_str());
    }
  }

  // ---- Slots ----

  // The copy of an element. A destination that is linked into a list (or holds children) is
  // refused: freeing it as a list would free its siblings and leave its neighbours dangling.
  static Eant_Element *ElementCopy(const char *reporter, Eant_Element *source, Eant_Element *target,
                                   Eerr_ErrorReport **err) {
    if (!Check(reporter, source, "Invalid input Eant_Element", true, err)) return nullptr;
    return element::CopyElementAndRecord(
        reporter, source, target, Table(),
        [](const void *record, Eerr_ErrorReport **inner) {
          return T::CopyRecord(static_cast<const Record *>(record), nullptr, inner);
        },
        Name("eant_%sCopy").c_str(), 3, 3, err);
  }

  static void ElementPrint(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", true, err)) return;
    lower::CalleeReport inner;
    eant_ElementPrint(element, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementPrint");
    Print(reporter, RecordOf(element), err);
  }

  static void ElementWrite(const char *reporter, Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                           Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", false, err)) return;
    lower::CalleeReport inner;
    eant_ElementWrite(fileIO, nodePath, position, element, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementWrite");
    T::Write(fileIO, RecordOf(element), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, Name("eant_%sWrite").c_str());
    if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
      lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek for parent");
  }

  static void ElementRead(const char *reporter, Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", false, err)) return;
    lower::CalleeReport inner;
    Record *record = T::Read(fileIO, RecordOf(element), &inner);
    if (!record || inner) return lower::ReportCallee(err, inner, reporter, 3, Name("eant_%sRead").c_str());
    element->info = record;
    element->functions = Table();
    if (fileIO->versionFlags != 1 && (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner))
      lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntrySeek for parent");
  }

  // The corners of the coordinates' extent grown by the style.
  static Egda_BaseData *Bbox(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                             Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    lower::CoordBlockPtr block = MapBlock(reporter, 1, element, xform, conversion, err);
    if (!block) return nullptr;
    lower::CalleeReport inner;
    lower::MatrixPtr corners(eant_GetBboxFromCoordBlock(block.get(), nullptr, &inner));
    if (!corners) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_GetBboxFromCoordBlock");
      return nullptr;
    }
    if (element->antInfo) {
      T::GrowBox(element->antInfo, RecordOf(element), corners.get(), conversion, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 3, T::kGrowBoxName);
        return nullptr;
      }
    }
    return corners.release();
  }

  static void CopyStyleBetweenLibs(const char *reporter, Eant_Element *element, Eant_StyleLibrary *from,
                                   Eant_StyleLibrary *to, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", true, err)) return;
    if (!element->info) return lower::Report(err, reporter, 3, "Invalid %s info", T::kLower);
    if (Style(RecordOf(element)) == -1) return; // no style: nothing to carry
    lower::CalleeReport inner;
    const int32_t number = T::CopyBetweenLibs(Style(RecordOf(element)), from, to, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, T::kCopyBetweenName);
    Style(RecordOf(element)) = number;
  }

  // The coordinates in the element's units with the transform folded in; the transform becomes
  // identity.
  static void UpdateInfo(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                         Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    lower::CoordBlockPtr block(T::GetVectorData(element, nullptr, conversion, nullptr, &inner));
    if (inner || !block) return lower::ReportCallee(err, inner, reporter, 1, Name("eant_%sGetVectorData").c_str());
    T::SetCoords(element, EANT_LOCAL, block.get(), &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, T::kSetCoordsName);
  }

  static void ReplaceValues(const char *reporter, Eant_Element *source, Eant_Element *target,
                            Eerr_ErrorReport **err) {
    if (!Check(reporter, source, "Invalid input Eant_Element", true, err)) return;
    // A target holding the record of another type would have it taken for this type's record; one
    // without a record (the new element a backup fills) takes a copy of the source's.
    if (!target || (target->info && target->elmType != T::kCode))
      return lower::Report(err, reporter, 3, "Invalid output Eant_Element");
    lower::CalleeReport inner;
    eant_ElementReplaceValues(source, target, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementReplaceValues");
    if (!source->info) return;
    Record *record = T::CopyRecord(RecordOf(source), RecordOf(target), &inner);
    if (!record || inner) return lower::ReportCallee(err, inner, reporter, 5, Name("eant_%sCopy").c_str());
    target->info = record;
  }

  // The map-space coordinates become the coordinates, in map units of the conversion.
  static void ConvertToMap(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                           Eerr_ErrorReport **err) {
    if (!conversion) return lower::Report(err, reporter, 4, "Invalid input coordConvert");
    lower::CoordBlockPtr block = MapBlock(reporter, 1, element, nullptr, conversion, err);
    if (!block) return;
    lower::CalleeReport inner;
    Eant_CoordDefinition *units =
        eant_CoordDefinitionSetValues(element->positionUnits, EEVG_MAP, conversion->mapUnits, &inner);
    if (!units || inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_CoordDefinitionSetValues");
    element->positionUnits = units;
    T::SetCoords(element, EANT_LOCAL, block.get(), &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, T::kSetCoordsName);
  }

  // An element placed in map coordinates is carried through the transform into the new map; every
  // element's box is recomputed with the new conversion.
  static void TransformMap(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                           Eant_CoordSysConversion *from, Eant_CoordSysConversion *to, const char *mapUnits,
                           Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", true, err)) return;
    lower::CalleeReport inner;
    if (element->positionUnits && element->positionUnits->coordSys == EEVG_MAP) {
      lower::CoordBlockPtr block = MapBlock(reporter, 3, element, xform, from, err);
      if (!block) return;
      T::SetCoords(element, EANT_LOCAL, block.get(), &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 4, T::kSetCoordsName);
      if (!eant_CharStrCreate(mapUnits, &element->positionUnits->units, &inner) || inner)
        return lower::ReportCallee(err, inner, reporter, 5, "eant_CharStrCreate");
    }
    eant_ElementBboxComputeAndReset(element, to, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_ElementBboxComputeAndReset");
  }

  static void IncrementCount(const char *reporter, Eant_Element *element, Eant_ElementInfo *counts,
                             Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", true, err)) return;
    if (!counts) return lower::Report(err, reporter, 3, "Invalid input Eant_ElementInfo");
    ++counts->total;
    ++(counts->*T::kCounter);
  }

  static const char *TypeString(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", true, err)) return nullptr;
    char *copy = estr_Duplicate(T::kKind);
    if (!copy) lower::Report(err, reporter, 3, "Error allocating type string");
    return copy;
  }

  static int32_t CanBeFlipped(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    return Check(reporter, element, "Invalid input Eant_Element", true, err) ? 1 : 0;
  }

  // The hit test of the line-style types: near(coordinate, map-space block, drawing line style)
  // after the checks (codes 1, 2), the coordinates (3) and a drawing style made for the test (4).
  template <class Near>
  static int32_t HitByLineStyle(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                Near &&near, const char *nearName, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", true, err)) return 0;
    lower::CoordBlockPtr block = MapBlock(reporter, 3, element, xform, conversion, err);
    if (!block) return 0;
    lower::CalleeReport inner;
    LineStylePtr style(eant_GetLineStyle(toolkit, styles, Style(RecordOf(element)), conversion, &inner));
    if (!style || inner) {
      lower::ReportChained(err, inner, reporter, 4, "Error returned by eant_GetLineStyle");
      return 0;
    }
    const int32_t hit = near(block.get(), style.get(), &inner);
    if (!inner) return hit;
    lower::ReportChained(err, inner, reporter, 5, "Error returned by %s", nearName);
    return 0;
  }

  // Makes the element's style current (the Only form returns the kind of style made current).
  static int32_t SelectStyle(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element, bool only,
                             Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err) {
    if (!Base::CheckSelect(reporter, info, element, err)) return 0;
    lower::CalleeReport inner;
    if (!SelectCurrentStyle(info, T::kSelectKind, Style(RecordOf(element)), only, &inner)) {
      lower::ReportCallee(err, inner, reporter, 5, "the current styles");
      return 0;
    }
    if constexpr (T::kSelectKind == 8) { // a text's height goes with its style
      const Eant_CoordDefinition *units = element->scaleUnits;
      if (!only && !eant_SetSelectedTextHeightAndScaleUnits(info, RecordOf(element)->scale,
                                                            units ? units->coordSys : EEVG_OUTPUT,
                                                            units ? Text(units->units) : nullptr, &inner)) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedTextHeightAndScaleUnits");
        return 0;
      }
    }
    return Base::SelectUpdated(reporter, update, updateData, T::kSelectKind, err);
  }
};

// The exported faces of a vertex type's record and element operations that are the same for
// every type, each passing its own name as the reporter.
#define TAVIRON_EANT_VERTEX_FACES(Kind, Traits)                                                              \
  TAVIRON_EANT_TYPE_FACES(Kind, Vertex<Traits>)                                                              \
  int32_t eant_##Kind##ElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err) try {                  \
    lower::Clear(err);                                                                                       \
    return Vertex<Traits>::GetStyle(__func__, element, err);                                                 \
  } TAVIRON_GUARD(err, -1)                                                                                   \
  Efga_CoordinateBlock *eant_Get##Kind##MapVectorData(Eant_Element *element, _exfr_XForm *xform,             \
                                                      Eant_CoordSysConversion *conversion,                   \
                                                      Efga_CoordinateBlock *block, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    return Vertex<Traits>::MapVectorData(__func__, element, xform, conversion, block, err);                  \
  } TAVIRON_GUARD(err, block)                                                                                \
  Efga_CoordinateBlock *eant_##Kind##GetVectorData(Eant_Element *element, _exfr_XForm *xform,                \
                                                   Eant_CoordSysConversion *conversion,                      \
                                                   Efga_CoordinateBlock *block, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    return Vertex<Traits>::GetVectorData(__func__, element, xform, conversion, block, err);                  \
  } TAVIRON_GUARD(err, block)                                                                                \
  void eant_##Kind##ElementReplaceVectorDataElement(Eant_Element *element, Eant_CoordSysConversion *conversion, \
                                                    Egda_BaseData *part, int32_t index, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    Vertex<Traits>::ReplaceVectorDataElement(__func__, element, conversion, part, index, err);               \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementRead(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element,           \
                                Eerr_ErrorReport **err) try {                                                \
    lower::Clear(err);                                                                                       \
    Vertex<Traits>::ElementRead(__func__, fileIO, element, err);                                             \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  Egda_BaseData *eant_##Kind##ElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,          \
                                                         Eant_CoordSysConversion *conversion,                \
                                                         Eerr_ErrorReport **err) try {                       \
    lower::Clear(err);                                                                                       \
    return Vertex<Traits>::Bbox(__func__, element, xform, conversion, err);                                  \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  void eant_##Kind##ElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    Vertex<Traits>::ReplaceValues(__func__, source, target, err);                                            \
  } TAVIRON_GUARD_VOID(err)

} // namespace taviron::eant::vertex

#endif
