// Annotation members: an annotation held in memory whose elements cover the area, and AOIs made
// from coordinate blocks (one polygon each).
#include <string>
#include <utility>

#include "eaoi_internal.h"
#include "eant_symbol.h"
#include "eant_vertex.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace aoi = taviron::aoi;

namespace {

// The fixed part of a stored member. The annotation has no item here because Write puts it in a
// node of its own beneath this record, so a change to these fields affects the stored design while
// a change to the annotation does not.
struct StoredAntInfo {
  Emif_String filename;
  Egda_BaseData *table;
};
// Items are tied to struct fields by name and type, so a field added to StoredAntInfo needs an
// item here as well; the assertion below stops the build when the two no longer match.
constexpr record::Item kAntInfoItems[] = {TAVIRON_ITEM(StoredAntInfo, filename, EMIF_TYPE_STRING),
                                          TAVIRON_ITEM(StoredAntInfo, table, EMIF_POINTER + EMIF_TYPE_BASEDATA)};
constexpr record::Design kAntInfo = record::DesignOf<StoredAntInfo>("Eaoi_AntAoiInfo", kAntInfoItems);
static_assert(kAntInfo.Matches(), "StoredAntInfo does not match its design");

constexpr const char *kInfoNode = "AOIantObject";
// The initialisers are positional: a failure code is followed by its text, and Read takes readCode
// and readFailure from here for its own report. Reordering entries would pair codes with the wrong
// messages.
constexpr aoi::InfoStorage kStorage{eaoi_AntAoiInfoDesignDefine,
                                    kAntInfo.name,
                                    kInfoNode,
                                    8,
                                    "Error creating Annotation AOI design",
                                    9,
                                    "Error writing annotation AOI object",
                                    10,
                                    "Cannot Create AOI Annotation Design",
                                    12,
                                    "Cannot Read AOI Annotation Object"};
// Name of the child node under kInfoNode. Write and Read both build their path from it, so
// changing it would make annotations in existing files look absent.
constexpr const char *kAnnotationNode = "antInfo";

// The style library a read annotation draws with: the default one whose line style 0 is a line
// of width 0 in map units, in colour 0 (black, opaque).
Eant_StyleLibrary *ReadStyles(Eint_InitToolkitData *toolkit) {
  const Eevg_Color black{0, 0, 0, 0, 255};
  lower::CalleeReport inner;
  Eant_StyleLibrary *library = eant_StyleLibraryCreateDefault(&black, &inner);
  if (!library) return nullptr;
  Eant_LineStyle *line = eant_LineStyleLookupInLibrary(library, 0, &inner);
  // Values follow their key by position and carry no type of their own, hence the explicit casts
  // and the width written as 0.0: a plain 0 would be passed as an int where a double is expected.
  if (!line || !eant_LineStyleSetValues(toolkit, library, line, &inner, EANT_KEY_STYLEUNITS, static_cast<int>(EEVG_MAP),
                                        static_cast<const char *>(nullptr), EANT_KEY_OVERLINE, 0, 0.0, 0, 0)) {
    // The library is a raw pointer here, so this failure path has to free it by hand. On success
    // the caller becomes its owner.
    eant_StyleLibraryFree(&library);
    return nullptr;
  }
  return library;
}

using ConversionPtr = lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>;
using AnnotationPtr = lower::Owned<Eant_AnnotationInfo, eant_AnnotationInfoFree>;
using MemberPtr = lower::Owned<Eaoi_AoiObject, eaoi_AoiObjectDelete>;

// Releases the parts before the record that points to them. This is the counterpart of
// eaoi_AntAoiObjectCreate and Read, which give the record its own filename, table and annotation.
void FreeRecord(Eaoi_AntAoiInfo *record) {
  emsc_HeapFree(record->filename);
  egda_BaseDataDelete(record->table, nullptr);
  eant_AnnotationInfoFree(&record->annotation);
  emsc_HeapFree(record);
}

// An identity conversion in the map units given (none for null).
Eant_CoordSysConversion *IdentityConversion(const char *mapUnits, Eerr_ErrorReport **err) {
  ConversionPtr conversion(eant_CoordSysConversionCreate(err));
  if (!conversion) return nullptr;
  // Scales of 1 and offsets of 0 leave coordinates as they are. If setting the values fails,
  // ConversionPtr frees the half-made conversion; on success release() hands it to the caller.
  if (!eant_CoordSysConversionSetValues(conversion.get(), 1, 1, 1, 1, 0, 0, nullptr, mapUnits, err)) return nullptr;
  return conversion.release();
}

// The operations of the annotation member kind, reached through kRegistration. They receive the
// member's info as an untyped pointer and cast it to Eaoi_AntAoiInfo, which holds because members
// with kCode are created with such a record.
struct AnnotationMember {
  static constexpr int32_t kCode = EAOI_ANNOTATION_OBJECT;

  static void Free(void *info) { FreeRecord(static_cast<Eaoi_AntAoiInfo *>(info)); }

  static Eaoi_AoiObject *Copy(const void *info, Eerr_ErrorReport **err) {
    const auto *record = static_cast<const Eaoi_AntAoiInfo *>(info);
    // Creation duplicates the parts it is given, so the copy and the source can be freed
    // independently.
    return eaoi_AntAoiObjectCreate(record->filename, record->table, record->annotation, err);
  }

  static void Print(const void *info) {
    const auto *record = static_cast<const Eaoi_AntAoiInfo *>(info);
    efio_Printf(" Annotation Object \n");
    if (record->filename) efio_Printf(" file name: %s \n", record->filename);
    if (record->table) egda_BaseDataPrint(record->table, nullptr);
    if (record->annotation) eant_AnnotationPrint(record->annotation, nullptr);
  }

  static void Projection(const void *info, const Eprj_MapInfo **mapInfo, const Eprj_ProParameters **parameters) {
    // The pointers handed out still belong to the annotation and are valid no longer than the
    // member. Without an annotation both outputs keep whatever the caller put in them.
    const auto *record = static_cast<const Eaoi_AntAoiInfo *>(info);
    if (!record->annotation) return; // an annotation member without annotation has no projection
    *mapInfo = record->annotation->mapInfo;
    *parameters = record->annotation->proParameters;
  }

  // A null result has two meanings: with no report the member covers nothing, with a report the
  // computation failed. ofAoi selects the public function named in the report and its code; a
  // failed compute step, for example, gives 4471 for a whole AOI and 1 for a single member.
  static Evec_Bbox *MapBox(const void *info, bool ofAoi, Eerr_ErrorReport **err) {
    const char *reporter = ofAoi ? "eaoi_AreaOfInterestMapBBoxCompute" : "eaoi_AoiObjectMapBBoxCompute";
    Eant_AnnotationInfo *annotation = static_cast<const Eaoi_AntAoiInfo *>(info)->annotation;
    if (!annotation) return nullptr; // nothing covers any area
    lower::CalleeReport inner;
    ConversionPtr conversion(IdentityConversion(nullptr, &inner));
    if (!conversion) {
      lower::ReportChained(err, inner, reporter, ofAoi ? 4448 : 1, "eant_CoordSysConversionCreate failed");
      return nullptr;
    }
    eant_ComputeAntBoundingBox(annotation, conversion.get(), &inner);
    // The return value of the compute step is not used, so the report is the sign of failure and
    // has to be tested before the box is fetched.
    if (inner) {
      lower::ReportChained(err, inner, reporter, ofAoi ? 4471 : 1, "eant_ComputeAntBoundingBox failed");
      return nullptr;
    }
    Evec_Bbox *box = eant_GetAntBoundingBox(annotation, nullptr, &inner);
    if (!box) lower::ReportChained(err, inner, reporter, ofAoi ? 4477 : 2, "eant_GetAntBoundingBox failed");
    return box;
  }

  // The annotation is stored without its libraries and default styles, which are set aside for
  // the write.
  static bool Write(Ehfa_File *file, const std::string &memberPath, void *info, Eerr_ErrorReport **err) {
    auto *r = static_cast<Eaoi_AntAoiInfo *>(info);
    // The table pointer is lent to the stored record for the write; the member goes on owning it,
    // so nothing is freed here.
    const StoredAntInfo stored{aoi::StoredText(r->filename), r->table};
    // The info record goes first because the annotation node is written beneath it.
    if (!aoi::WriteInfo(file, memberPath, kStorage, &stored, err)) return false;
    // A member without an annotation is complete at this point. Read later finds no antInfo node
    // and restores the same state.
    if (!r->annotation) return true;
    lower::CalleeReport inner;
    Eant_AnnotationInfo &a = *r->annotation;
    // exchange() empties the three fields so that the writer sees null pointers, while the locals
    // keep the originals for putting back.
    Eant_StyleLibrary *styles = std::exchange(a.styleLib, nullptr);
    Eant_SymbolLibrary *symbols = std::exchange(a.symbolLib, nullptr);
    Eant_SelectedStyles *defaults = std::exchange(a.defaultStyles, nullptr);
    const std::string infoPath = aoi::ChildPath(memberPath.c_str(), kInfoNode);
    eant_AnnotationInfoWrite(file, infoPath.c_str(), kAnnotationNode, &a, &inner);
    // The pointers go back before the report is examined, so a failed write leaves the member as
    // it was. Returning earlier would leak them and leave the annotation without styles or
    // symbols.
    a.styleLib = styles;
    a.symbolLib = symbols;
    a.defaultStyles = defaults;
    if (inner) {
      lower::ReportChained(err, inner, aoi::kWriter, 10, "Error writing annotation AOI");
      return false;
    }
    return true;
  }

  // A member stored without an annotation node holds none; a node that cannot be read is reported
  // (the member would otherwise cover nothing where its polygons stood).
  static Eaoi_AoiObject *Read(Ehfa_File *file, const std::string &memberPath, Eerr_ErrorReport **err) {
    // Zero initialisation gives null pointers for whatever the read does not fill in.
    StoredAntInfo stored{};
    lower::HeapPtr<char> infoPath;
    if (!aoi::ReadInfo(file, memberPath, kStorage, &stored, infoPath, err)) return nullptr;
    lower::CalleeReport inner;
    AnnotationPtr annotation;
    if (infoPath) {
      const std::string node = aoi::ChildPath(infoPath.get(), kAnnotationNode);
      // The node is looked up before reading because a null annotation alone cannot tell a missing
      // node from a damaged one. Not present and null gives a member without annotation; present
      // and null is an error.
      const bool present = ehfa_EntryPeek(file, EHFA_PATH_PEEK, node.c_str(), nullptr) != nullptr;
      annotation.reset(eant_AnnotationInfoReadWithOptions(file, node.c_str(), nullptr, &inner,
                                                          EANT_OPTION_VERSION_FLAGS, 0, EANT_OPTION_END));
      if (present && !annotation) {
        // The filename and table have already been read and have no owner yet, so they must be
        // released on this path.
        record::FreeContents(kAntInfo, &stored);
        lower::ReportChained(err, inner, aoi::kReader, kStorage.readCode, "%s", kStorage.readFailure);
        return nullptr;
      }
      // A missing node may have left a report behind, which is not an error for the caller.
      inner.Drop();
    }
    // Write leaves the style library out, so a read annotation needs a new one. If ReadStyles
    // fails, the annotation keeps the library pointer it came with and the read still succeeds.
    if (annotation) {
      if (Eant_StyleLibrary *styles = ReadStyles(file->init)) {
        // The old library is freed first, since the assignment below overwrites the last pointer
        // to it.
        eant_StyleLibraryFree(&annotation->styleLib);
        annotation->styleLib = styles;
      }
    }
    auto *r = static_cast<Eaoi_AntAoiInfo *>(emsc_HeapMalloc(sizeof(Eaoi_AntAoiInfo)));
    // A failed allocation of the record also gives a null member, so one branch handles both
    // failures.
    Eaoi_AoiObject *member = r ? aoi::NewMember(EAOI_ANNOTATION_OBJECT, r) : nullptr;
    if (!member) {
      // The record belongs to the member only once NewMember succeeds; until then it has to be
      // freed here.
      emsc_HeapFree(r);
      record::FreeContents(kAntInfo, &stored);
      lower::Report(err, aoi::kReader, 14, "Cannot Create ANT Object");
      return nullptr;
    }
    // From here ownership moves from the locals to the record. No step below can fail, so the
    // member is returned with all its parts or not at all.
    r->filename = aoi::TakeText(stored.filename);
    r->table = std::exchange(stored.table, nullptr);
    r->annotation = annotation.release();
    return member;
  }
};

// Constructing this namespace-scope object registers the functions of AnnotationMember in
// kMemberKinds, so it has to stay even though nothing refers to it by name.
const lower::RegisterKind<aoi::MemberFunctions, AnnotationMember> kRegistration{aoi::kMemberKinds, "annotation"};

// The annotation of one polygon over the block, in the projection given; null with a report.
Eant_AnnotationInfo *PolygonAnnotation(const Eprj_MapInfo *mapInfo, const Eprj_ProParameters *parameters,
                                       Efga_CoordinateBlock *block, Eerr_ErrorReport **err) {
  // Reports carry the name of the public entry point, which __func__ would not give in this
  // helper.
  constexpr const char *kReporter = "eaoi_AoiObjectCreateFromCoordBlock";
  lower::CalleeReport inner;
  // Parts are attached to the annotation as soon as they are made, so AnnotationPtr releases them
  // on any early return below.
  AnnotationPtr annotation(eant_AnnotationInfoCreate(eint_GetInit(), &inner));
  if (!annotation) {
    lower::ReportChained(err, inner, kReporter, 2575, "Couldn't create annotation info!");
    return nullptr;
  }
  // Null map information is allowed and stays absent; a report is made when there was something to
  // copy and the copy failed. The projection parameters follow the same rule.
  if (mapInfo && !(annotation->mapInfo = eprj_MapInfoCopy(mapInfo, nullptr, &inner))) {
    lower::ReportChained(err, inner, kReporter, 2578, "Couldn't copy map information!");
    return nullptr;
  }
  if (parameters && !(annotation->proParameters = eprj_ProParametersCopy(parameters, nullptr, &inner))) {
    lower::ReportChained(err, inner, kReporter, 2582, "Couldn't copy projection parameters!");
    return nullptr;
  }
  if (!(annotation->antHead = eant_AntHeaderCreate(&inner))) {
    lower::ReportChained(err, inner, kReporter, 2585, "Couldn't create annotation header!");
    return nullptr;
  }
  if (!(annotation->styleLib = eant_StyleLibraryCreateDefault(nullptr, &inner))) {
    lower::ReportChained(err, inner, kReporter, 2587, "Couldn't create default style library!");
    return nullptr;
  }
  if (!(annotation->symbolLib = eant_SymbolLibraryCreateDefault(&inner))) {
    lower::ReportChained(err, inner, kReporter, 2589, "Couldn't create default symbol library!");
    return nullptr;
  }
  eant_SelectedStylesInit(annotation.get(), &inner);
  // Current and default styles are copied from the selected ones, so the initialisation must come
  // first. They are separate copies because the annotation holds three distinct pointers, and
  // sharing one would risk freeing it twice.
  if (inner || !(annotation->currentStyles = eant_SelectedStylesCopy(annotation->selectedStyles, nullptr, &inner)) ||
      !(annotation->defaultStyles = eant_SelectedStylesCopy(annotation->selectedStyles, nullptr, &inner))) {
    lower::ReportCallee(err, inner, kReporter, 2591, "eant_SelectedStylesInit");
    return nullptr;
  }
  // Borrowed from mapInfo, which must outlive the calls below. Without map information the units
  // are null, which IdentityConversion accepts.
  const char *units = mapInfo ? mapInfo->units.data : nullptr;
  ConversionPtr conversion(IdentityConversion(units, &inner));
  if (!conversion) {
    lower::ReportChained(err, inner, kReporter, 2595, "Couldn't create coordinate conversion!");
    return nullptr;
  }
  // Scale and position use the same map units as the conversion, so the block's coordinates enter
  // the polygon unchanged. The key list must end with EANT_ELEMKEY_END.
  Eant_Element *polygon = eant_PolygonElementSetValues(
      annotation.get(), nullptr, conversion.get(), &inner, EANT_ELEMKEY_SCALEUNITS, static_cast<int>(EEVG_MAP), units,
      EANT_ELEMKEY_POSITIONUNITS, static_cast<int>(EEVG_MAP), units, EANT_ELEMKEY_FILLSTYLE, 0,
      EANT_ELEMKEY_POLYGONCOORDS, 0, block, EANT_ELEMKEY_END);
  if (!polygon) {
    lower::ReportChained(err, inner, kReporter, 2603, "Couldn't create polygon annotation element!");
    return nullptr;
  }
  // The polygon becomes the sole element of the annotation, which owns it from here.
  annotation->elements = polygon;
  return annotation.release();
}

} // namespace

// kStorage names this function as the one that defines the design. The function try block closed
// by TAVIRON_GUARD keeps C++ exceptions from crossing the C interface, as in the other entry
// points below.
extern "C" Emif_Design *eaoi_AntAoiInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return aoi::DefineDesign(kAntInfo, dictionary, __func__, "Error returned from eaoi_AntAoiInfoDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiObject *eaoi_AntAoiObjectCreate(const char *filename, const Egda_BaseData *table,
                                                   Eant_AnnotationInfo *annotation, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *record = static_cast<Eaoi_AntAoiInfo *>(emsc_HeapMalloc(sizeof(Eaoi_AntAoiInfo)));
  if (!record) {
    lower::Report(err, __func__, 5841, "Can't allocate space");
    return nullptr;
  }
  // From here the member owns the record, so the failures below just return and MemberPtr frees
  // both. Before this line the record has to be freed by hand.
  MemberPtr member(aoi::NewMember(EAOI_ANNOTATION_OBJECT, record));
  if (!member) {
    emsc_HeapFree(record);
    lower::Report(err, __func__, 5841, "Can't allocate space");
    return nullptr;
  }
  // A null argument means the part is absent, not an error. The same holds for the table and the
  // annotation.
  if (filename && !(record->filename = estr_Duplicate(filename))) {
    lower::Report(err, __func__, 5841, "Can't allocate space");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (table && !(record->table = egda_BaseDataCopy(table, nullptr, &inner))) {
    lower::ReportCallee(err, inner, __func__, 2, "egda_BaseDataCopy");
    return nullptr;
  }
  // The annotation is copied, so the caller keeps its own and remains responsible for freeing it.
  if (annotation && !(record->annotation = eant_AnnotationInfoCopy(annotation, nullptr, &inner))) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  return member.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiObject *eaoi_AoiObjectCreateFromCoordBlock(const Eprj_MapInfo *mapInfo,
                                                              const Eprj_ProParameters *proParameters,
                                                              Efga_CoordinateBlock *block,
                                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  AnnotationPtr annotation(PolygonAnnotation(mapInfo, proParameters, block, err));
  // PolygonAnnotation has already filled in err, so nothing is added here.
  if (!annotation) return nullptr;
  lower::CalleeReport inner;
  // The member receives its own copy of the annotation; AnnotationPtr deletes the original on
  // return.
  Eaoi_AoiObject *member = eaoi_AntAoiObjectCreate(nullptr, nullptr, annotation.get(), &inner);
  if (!member) lower::ReportChained(err, inner, __func__, 2605, "Couldn't create AOI object!");
  return member;
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AreaOfInterest *eaoi_AreaOfInterestCreateFromCoordBlocks(const Eprj_MapInfo *mapInfo,
                                                                         const Eprj_ProParameters *proParameters,
                                                                         int32_t count,
                                                                         Efga_CoordinateBlock **blocks,
                                                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // With EAOI_UNION the area covers what any of its members covers.
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, &inner);
  if (!area) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  // A block that cannot become a member is left out; the caller learns which by a warning.
  std::string left;
  // A null block array or a count of zero or less skips the loop and gives an empty AOI without a
  // warning.
  for (int32_t i = 0; i < count && blocks; ++i) {
    MemberPtr member(eaoi_AoiObjectCreateFromCoordBlock(mapInfo, proParameters, blocks[i], &inner));
    // The detailed report for one block is discarded so that it does not leak into the next call;
    // the block's index is what reaches the caller.
    inner.Drop();
    // A return other than 0 means the member was not added. MemberPtr still owns the member here
    // and deletes it at the end of the pass.
    if (!member || eaoi_AddAoiObject(area, member.get(), &inner) != 0) {
      inner.Drop();
      // Indices count from 0. If blocks 1 and 3 of four fail, the text becomes "1, 3".
      left += (left.empty() ? "" : ", ") + std::to_string(i);
    }
  }
  // The AOI is returned together with the warning, so a caller must not take a filled report as a
  // sign of a null result. Even if all blocks fail, the result is an empty AOI and a warning.
  if (!left.empty() && err)
    *err = eerr_CreateErrorReport(__func__, 1, EERR_WARNING, *err, "Coordinate blocks left out of the AOI: %s",
                                  left.c_str());
  return area;
} TAVIRON_GUARD(err, nullptr)
