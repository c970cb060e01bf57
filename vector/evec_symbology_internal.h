// What the units of the symbology share: the table of the eleven feature classes, the parameter
// reader, the stored forms of the sidecar file and the operations that stay inside the library.
#ifndef TAVIRON_VECTOR_EVEC_SYMBOLOGY_INTERNAL_H
#define TAVIRON_VECTOR_EVEC_SYMBOLOGY_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "eevg.h"
#include "emif.h"
#include "exfr_affine.h"
#include "evec_render.h"
#include "evec_symbology.h"

namespace taviron::vec {

// What the parameters of a class's entries hold.
enum class ParamKind { None, Symbol, Text };

// One feature class: its member, its kind and the suffixes its messages append.
struct SymbologyClass {
  Evec_SymbologyFeature Evec_Symbology::*feature;
  ParamKind params;
  const char *singular;
  const char *plural;
};

// The eleven classes in their fixed order (also the stored order).
inline constexpr SymbologyClass kSymbologyClasses[] = {
    {&Evec_Symbology::label, ParamKind::Symbol, "label", "labels"},
    {&Evec_Symbology::attribute, ParamKind::Text, "attribute", "attributes"},
    {&Evec_Symbology::arc, ParamKind::None, "arc", "arcs"},
    {&Evec_Symbology::polygon, ParamKind::None, "polygon", "polygons"},
    {&Evec_Symbology::noLabel, ParamKind::None, "noLabel", "polygons with noLabels"},
    {&Evec_Symbology::multiLabel, ParamKind::None, "multiLabel", "polygons with multiLabels"},
    {&Evec_Symbology::node, ParamKind::Symbol, "node", "nodes"},
    {&Evec_Symbology::psNode, ParamKind::Symbol, "psNode", "psNodes"},
    {&Evec_Symbology::dangNode, ParamKind::Symbol, "dangNode", "dangNodes"},
    {&Evec_Symbology::tic, ParamKind::Symbol, "tic", "tics"},
    {&Evec_Symbology::bBox, ParamKind::None, "bBox", "bBox"},
};
inline constexpr int32_t kSymbologyClassCount = 11;
static_assert(std::size(kSymbologyClasses) == kSymbologyClassCount);

// What a missing parameter stands for.
inline constexpr double kDefaultSize = 0.0;
inline constexpr double kNoOverrideColor = -1.0;
inline constexpr double kDefaultCoordSys = EVEC_SYMBOLOGY_COORD_PAPER;
inline constexpr double kDefaultAngle = 0.0;

// Parameter index of the entry, or fallback when the entry does not hold it (a stored entry may
// hold fewer parameters than its class uses). Every reader of a parameter goes through here.
inline double Param(const Evec_SymbologyStyleInfo *info, int32_t index, double fallback) {
  if (!info || !info->params || index < 0 || index >= info->paramCount) return fallback;
  return info->params[index];
}

// A parameter that numbers something (a colour of the style library, a coordinate system) as a
// 32-bit number, its fraction dropped; false for one that is no number or lies past the 32-bit
// range (a damaged sidecar, a caller's parameter), which no conversion can number.
inline bool ParamNumber(const Evec_SymbologyStyleInfo *info, int32_t index, double fallback, int32_t &number) {
  const double value = Param(info, index, fallback);
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  number = static_cast<int32_t>(value);
  return true;
}

// The hooks a symbology holds after every create and read: the drawing's own.
inline void SetDefaultHooks(Evec_Symbology &symbology) {
  symbology.symbolGetDataFunc = evec_SymbologyGetSymbol;
  symbology.symbolRenderFunc = evec_RenderSymbolsAsVectors;
  symbology.textGetDataFunc = evec_SymbologyGetTextStyle;
  symbology.textRenderFunc = evec_RenderTextAsVectors;
}

// ---- Stored forms (the designs of the sidecar file) ----

struct StyleInfoPrivate1 {
  int32_t style;
  Emif_String expression;
  Emif_String units;
  int32_t paramCount;
  double *params;
};

struct FeaturePrivate1 {
  int32_t displayed;
  StyleInfoPrivate1 defaultStyle;
  int32_t styleInfoCount;
  StyleInfoPrivate1 *styleInfoList;
  int32_t attributeNumber;
  int32_t precision;
};

struct SymbologyPrivate1 {
  int32_t attrBasedSymb;
  int32_t selectColor;
  FeaturePrivate1 label, attribute, arc, polygon, noLabel, multiLabel, node, psNode, dangNode, tic, bBox;
};

// The stored class of a class of kSymbologyClasses (same order).
inline constexpr FeaturePrivate1 SymbologyPrivate1::*kStoredClasses[] = {
    &SymbologyPrivate1::label,      &SymbologyPrivate1::attribute, &SymbologyPrivate1::arc,
    &SymbologyPrivate1::polygon,    &SymbologyPrivate1::noLabel,   &SymbologyPrivate1::multiLabel,
    &SymbologyPrivate1::node,       &SymbologyPrivate1::psNode,    &SymbologyPrivate1::dangNode,
    &SymbologyPrivate1::tic,        &SymbologyPrivate1::bBox};

struct SubsetListsPrivate {
  int32_t arcCount;
  uint8_t *arclist;
  int32_t pointCount;
  uint8_t *pointlist;
  int32_t polyCount;
  uint8_t *polylist;
  int32_t ticCount;
  uint8_t *ticlist;
};

struct VersionPrivate {
  int32_t version;
};

struct OptionsPrivate {
  uint32_t options;
};

// Frees what a stored symbology read from a file owns (strings, parameters, entry arrays).
void FreeStoredSymbology(SymbologyPrivate1 &stored);

// ---- Label symbols drawn from a prepared drawing ----

// The two halves of evec_SymbologyGetLabelSymbolAndRenderFunc (with its reports): the entry a
// label point is drawn with, then its symbol placed at the point and the function that draws it.
Evec_SymbologyStyleInfo *LabelSymbolEntry(MVS *layer, int32_t record, Eerr_ErrorReport **err);
int32_t LabelSymbolAndRenderFunc(MVS *layer, int32_t record, Evec_SymbologyStyleInfo *entry,
                                 Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                 Eint_InitToolkitData *toolkit, Evec_SymbolRenderFunction *render,
                                 Eerr_ErrorReport **err);

// The symbol element the entry's label point is drawn with when the symbology places its symbols
// itself (its own hooks): the entry's cached element for the feature's selection state, which
// evec_SymbologyGetSymbol moves to each point. Null when the hooks are a caller's or the entry
// has no element yet.
Eant_Element *CachedLabelSymbol(MVS *layer, Evec_SymbologyStyleInfo *entry, int32_t record);

// The label symbols of one run of the point drawer. Drawing a symbol element in full (setting its
// centre, then eant_AnnotationRender) builds and frees transforms, copies of its rings and the
// renderer styles of its definition at every point. A symbol whose definition is polygons (in
// groups) is prepared once, after it was drawn in full at a point: its rings in the symbol's own
// frame with their renderer styles and the transform steps that do not depend on the point. At
// each later point the prepared drawing is placed with the same floating-point steps as the full
// path (the same merges of affine steps, in the same order, and the same mapping of every vertex),
// so the renderer is given the same polygons, styles and colour overrides, call for call.
class SymbolDrawings {
public:
  enum class Outcome { NotPrepared, Drawn, Failed };

  SymbolDrawings();
  ~SymbolDrawings();
  SymbolDrawings(const SymbolDrawings &) = delete;
  SymbolDrawings &operator=(const SymbolDrawings &) = delete;

  // Places element at (x, y) as evec_SymbologyGetSymbol does and draws it as
  // evec_RenderSymbolsAsVectors does, when it is prepared for this state; NotPrepared otherwise
  // (nothing done). Failed leaves the renderer's report in err.
  Outcome Draw(Eant_Element *element, Eant_AnnotationInfo *info, double x, double y, _exfr_XForm *transform,
               Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, Eerr_ErrorReport **err);
  // Prepares the element just drawn in full at (x, y), when its definition and state allow.
  void Prepare(Eant_Element *element, Eant_AnnotationInfo *info, double x, double y, _exfr_XForm *transform,
               Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing);

private:
  struct Ring;
  struct Prepared;
  struct Placed;
  bool Build(Prepared &prepared, Eant_Element *element, Eant_AnnotationInfo *info, double x, double y,
             _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing);
  std::vector<Prepared> prepared_;
};

// Sizes in device pixels ("pixels", the renderer's own unit). While a drawing call of this thread
// runs (the scope below), the map units one pixel of its drawing spans are known, and a style or
// symbol whose units are pixels is sized by them; outside one, pixels convert to nothing.
bool InPixels(const char *units);
class DrawingPixelScope {
public:
  // The pixel of the drawing: through the conversion's map transform at its reference point for
  // sizes carried into the drawing (symbols, text), and in the drawing's line units for line
  // widths and patterns (which the renderer takes in those units).
  DrawingPixelScope(Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing);
  ~DrawingPixelScope();
  DrawingPixelScope(const DrawingPixelScope &) = delete;
  DrawingPixelScope &operator=(const DrawingPixelScope &) = delete;

private:
  double saved_[3];
};
enum class PixelLength { Carried, Line };
// The conversion for lengths in units: for pixels within a drawing, working (a copy of conversion
// whose paper is the drawing's pixel of that kind); otherwise conversion itself.
Eant_CoordSysConversion *ConversionForUnits(const char *units, PixelLength kind,
                                            Eant_CoordSysConversion *conversion, Eant_CoordSysConversion &working);
// Map units along x of one pixel of the drawing in progress; 0 outside a drawing.
double MapUnitsPerPixelX();

} // namespace taviron::vec

// The symbology file's own record of an open file.
typedef struct Evec_SymbologyFileIO {
  Ehfa_File *file; /* borrowed */
  int32_t version;
} Evec_SymbologyFileIO;

extern "C" {

// Contents only; the record stays.
void evec_SymbologyStyleInfoFreeContents(Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err);
void evec_SymbologyFeatureFreeContents(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err);
void evec_SymbologyFreeContents(Evec_Symbology *symbology, Eerr_ErrorReport **err);
int32_t evec_SymbologyFeatureCheckStylesForSmartData(Evec_SymbologyFeature *feature,
                                                     Eant_SymbolLibrary *symbolLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCheckStylesForSmartData(Evec_Symbology *symbology, Eerr_ErrorReport **err);
// Attribute-based styles: compiles the class's entries into featureStyleCode; whether a row must
// be (re)resolved.
void evec_SymbologyFeatureCodeCreate(MVS *layer, Evec_SymbologyFeature *feature, Eerr_ErrorReport **err);
int32_t evec_SymbologyFeatureNeedsSetStyle(MVS *layer, Evec_SymbologyFeature *feature, int32_t row);
// A symbology with empty default entries and no libraries.
Evec_Symbology *evec_SymbologyCreateStructure(Eerr_ErrorReport **err);

// The default styles of the classes.
int32_t evec_SymbologyCreateDefaultAttributeStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateDefaultArcStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateDefaultPolygonStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateDefaultOutlinedPolygonStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateDefaultNoLabelStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateDefaultMultiLabelStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateDefaultBboxStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
// A new "Point Style" definition of symbolLibrary inheriting symbolName of the library file.
int32_t evec_SymbologyMakeSymbolDataFromName(const char *symbolName, Eant_SymbolLibrary *symbolLibrary,
                                             const char *fileName, Eerr_ErrorReport **err);

// The sidecar file.
Evec_SymbologyFileIO *evec_SymbologyFileIOCreate(Eerr_ErrorReport **err);
Emif_Design *evec_SymbologyDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *evec_SymbologyVersionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *evec_SymbologyOptionsDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *evec_SymbologySubsetListsDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
void evec_SymbologyWrite(Evec_SymbologyFileIO *fileIO, const char *parentPath, const char *name,
                         Evec_Symbology *symbology, Eerr_ErrorReport **err);
Evec_Symbology *evec_SymbologyRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                                   Eerr_ErrorReport **err);
void evec_SymbologyVersionWrite(Evec_SymbologyFileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err);
void evec_SymbologyOptionsWrite(Evec_SymbologyFileIO *fileIO, Evec_Symbology *symbology, const char *nodePath,
                                Eerr_ErrorReport **err);
void evec_SymbologySubsetListsWrite(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                                    Eerr_ErrorReport **err);
void evec_SymbologyVersionRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err);
void evec_SymbologyOptionsRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                               Eerr_ErrorReport **err);
void evec_SymbologySubsetListsRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                                   Eerr_ErrorReport **err);

// Stored forms. The written forms point into the live strings and parameters.
void evec_SymbologyStyleInfoCopyToPrivate(const Evec_SymbologyStyleInfo *styleInfo,
                                          taviron::vec::StyleInfoPrivate1 *stored, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoCopyFromPrivate1(taviron::vec::StyleInfoPrivate1 *stored,
                                             Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err);
void evec_SymbologyFeatureCopyToPrivate(Evec_SymbologyFeature *feature, taviron::vec::FeaturePrivate1 *stored,
                                        Eerr_ErrorReport **err);
void evec_SymbologyFeatureCopyFromPrivate1(taviron::vec::FeaturePrivate1 *stored, Evec_SymbologyFeature *feature,
                                           Eerr_ErrorReport **err);
void evec_SymbologyCopyFromPrivate1(Evec_Symbology *symbology, taviron::vec::SymbologyPrivate1 *stored,
                                    Eerr_ErrorReport **err);
void evec_SymbologySubsetListsCopyToPrivate(const Evec_Symbology *symbology,
                                            taviron::vec::SubsetListsPrivate *stored, Eerr_ErrorReport **err);
void evec_SymbologySubsetListsCopyFromPrivate(taviron::vec::SubsetListsPrivate *stored, Evec_Symbology *symbology,
                                              Eerr_ErrorReport **err);

} // extern "C"

#endif
