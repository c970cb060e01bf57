// Element lists read from a layer whose element records are damaged. A layer of a polyline, a
// polygon, a point, a text (16-bit, along a line), a group holding a polyline, a symbol, an
// ellipse and a rectangle (both turned), a grid/tic group (its parameters with labels, corners,
// sides and a projection, a generated neat line), a scale bar, arcs and legends is written once; for each input the record of one
// element, or of its type ("Polyline Info", "Polygon Info", "Point Info", "Text Info"; for the
// group, its child's element record; "Symbol Info", "Ellipse Info" and "Rectangle Info", read by
// the layer version in either of their designs; "GridTic Info", read by the layer version in one
// of four designs; for the tenth choice the grid's first child, or the grid's projection node), is
// replaced by the input's bytes after the first two and the list node is read. The second byte
// picks the element (modulo 19); the first its type's record instead of its common part (bit 6),
// the layer version
// (bits 0-2, taken modulo 6, so that 5 is an unknown one)
// and reading in file order (bit 3). Choices 10 and 11 are the scale bar, a scale-bar group
// holding a polyline, whose type records are its "ScaleBar Info" and its "Group Info". The rest of
// the map furniture follows: three arcs (open, pie, chord; their type record every "Arc Info") and
// three legends of one entry each (every "Legend Info", stored in the design of each version:
// "Eant_Legend", "Legend2", "Legend4"), and last the first legend's entry (every "Group Info").
// What is read is counted, copied, boxed, renumbered and written back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "eant.h"
#include "eant_fuzz_support.h"
#include "emsc.h"
#include "fuzz_support.h"

namespace {

constexpr const char *kTypeRecords[] = {
    "Polyline Info", "Polygon Info", "Point Info", "Text Info",     "AntElement_5",  "Symbol Info", "Ellipse Info",
    "Rectangle Info", "GridTic Info", "Projection", "ScaleBar Info", "Group Info",    "Arc Info",    "Arc Info",
    "Arc Info",      "Legend Info",  "Legend Info", "Legend Info",  "Group Info"};
constexpr int kElements = 19;
// The ids of the elements by choice: the group's child is element 5, the grid's first child 10,
// the scale bar 11 (its two records), the arcs 12 to 14, the legends 15 to 17 and the first
// legend's entry 18.
constexpr int32_t kIds[kElements] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 11, 12, 13, 14, 15, 16, 17, 18};
constexpr int32_t kScaleBarId = 11;
// The designs the legends' "Legend Info" is stored in, one per legend.
constexpr const char *kLegendDesigns[] = {"Eant_Legend", "Legend2", "Legend4"};

// The stem of the files the target writes, in its scratch folder.
const std::string &Stem() {
  static const std::string stem = taviron::fuzz::ScratchFile("layer");
  return stem;
}

struct Setup {
  Eint_InitToolkitData *toolkit = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  std::string layer; // the bytes of the layer file of the elements
  // A grid/tic group of every stored field, its neat line generated (its first child, id 10).
  Eant_Element *Grid() {
    Egda_BaseData *corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    const double frame[] = {0, 0, 0, 5, 4, 5, 4, 0};
    if (corners) std::memcpy(corners->origin, frame, sizeof frame);
    Efga_CoordinateBlock *sides = efga_BaseCoordBlockCreate(2, 2, 4, EGDA_TYPE_F64, nullptr);
    Estr_StringList *none = estr_StringListCreate(0, nullptr);
    Eprj_ProParameters *projection = eprj_ProParametersCreate(nullptr);
    if (projection) eprj_CharStrCreate("Geographic (Lat/Lon)", &projection->proName, nullptr);
    Eant_Element *grid = eant_GridTicGroupElementSetValues(
        nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_GRIDTICFRAMECORNERS, corners,
        EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS, corners, EANT_ELEMKEY_GRIDTICFRAMESIDES, sides,
        EANT_ELEMKEY_GRIDTICHORIZLABELS, none, EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_GRIDTICNEATLINE, 1,
        0.5, 0, EANT_ELEMKEY_GRIDTICSIZEUNITS, "meters", EANT_ELEMKEY_GRIDTICLABELSIZEUNITS, 3, "meters",
        EANT_ELEMKEY_GRIDTICUNITS, "meters", EANT_ELEMKEY_END);
    eant_GridTicGroupElementGenerateGridTic(grid, nullptr, conversion, conversion, nullptr, 0, nullptr);
    if (grid && grid->child) grid->child->id = 10;
    // Set after the generation, which would measure them with fonts.
    Estr_StringList *labels = estr_StringListAppend(estr_StringListAppend(nullptr, "1", nullptr), nullptr, nullptr);
    eant_GridTicGroupElementSetValues(nullptr, grid, conversion, nullptr, EANT_ELEMKEY_GRIDTICHORIZLABELS, labels,
                                      EANT_ELEMKEY_GRIDTICVERTLABELS, labels, EANT_ELEMKEY_GRIDTICHORIZONTAL, 0, 0,
                                      1.0, 1.0, 1.0, 1.0, 1.0, EANT_ELEMKEY_GRIDTICDESTPROJ, projection,
                                      EANT_ELEMKEY_END);
    estr_StringListDelete(labels, nullptr);
    estr_StringListDelete(none, nullptr);
    eprj_ProParametersFree(&projection);
    efga_CoordBlockDelete(sides, nullptr);
    egda_BaseDataDelete(corners, nullptr);
    return grid;
  }
  Setup() {
    toolkit = taviron::fuzz::AnnotationToolkit();
    conversion = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", nullptr);
    const std::string path = Stem() + ".img";
    Ehfa_File *file = ehfa_FileCreate(path.c_str(), toolkit, nullptr);
    if (!file) return;
    Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
    Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(2, nullptr);
    const double xy[] = {0, 0, 4, 1, 2, 5, 0, 0};
    for (int32_t p = 0; p < 2; ++p) {
      block->parts[p] = egda_BaseDataCreate(2, 4 - p, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
      std::memcpy(block->parts[p]->origin, xy, sizeof(double) * 2 * (4 - p));
    }
    Eant_Element *elements[] = {
        eant_PolylineElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_LINESTYLE, 0,
                                      EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block, EANT_ELEMKEY_END),
        eant_PolygonElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_FILLSTYLE, 0,
                                     EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL, block, EANT_ELEMKEY_END),
        eant_PointElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_LINESTYLE, 0,
                                   EANT_ELEMKEY_POINTCOORD, EANT_LOCAL, block, EANT_ELEMKEY_END),
        eant_TextElementCreate(nullptr, nullptr), nullptr,
        eant_SymbolElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_SCALEUNITS, 3, "meters",
                                    EANT_ELEMKEY_POSITIONUNITS, 3, "meters", EANT_ELEMKEY_SYMBOLCENTER, 2.0, 3.0,
                                    EANT_ELEMKEY_SYMBOLORIENTATION, 0.5, EANT_ELEMKEY_SYMBOLSCALE, 4.0,
                                    EANT_ELEMKEY_SYMBOLDATA, 0, EANT_ELEMKEY_OVERRIDECOLOR, 1, 2, EANT_ELEMKEY_END),
        eant_EllipseElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_FILLSTYLE, 0,
                                     EANT_ELEMKEY_ELLIPSECENTER, 2.0, 3.0, EANT_ELEMKEY_ELLIPSEAXES, 4.0, 2.0,
                                     EANT_ELEMKEY_ELLIPSEORIENTATION, 0.5, EANT_ELEMKEY_END),
        eant_RectangleElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_FILLSTYLE, 0,
                                       EANT_ELEMKEY_RECTANGLECENTER, 1.0, 1.0, EANT_ELEMKEY_RECTANGLEDIMENSIONS, 4.0,
                                       2.0, EANT_ELEMKEY_RECTANGLEORIENTATION, -0.25, EANT_ELEMKEY_END)};
    // The text is set field by field: its keyword list would measure it with fonts.
    if (Eant_Element *text = elements[3]) {
      eant_TextElementSetText(text, EANT_LOCAL, u"smile \u263A \xFFAB" u"OWNER\xFFBB", nullptr);
      eant_TextElementSetAlignment(text, 0, 2, nullptr);
      eant_TextElementSetLocationDataBoth(text, nullptr, 0.0, 3.0, EANT_LOCAL, block, nullptr);
    }
    Eant_Element *child = eant_PolylineElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_LINESTYLE,
                                                        0, EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                        EANT_ELEMKEY_END);
    if (child) child->id = 5;
    Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_NAME, "group",
                                                     EANT_ELEMKEY_CHILDREN, child, EANT_ELEMKEY_END);
    if (group) {
      group->id = 4;
      elements[4] = group;
    } else {
      eant_ElementFreeElement(&child);
    }
    Eant_Element *list = nullptr, *last = nullptr;
    const auto append = [&](Eant_Element *element) {
      element->previous = last;
      (last ? last->next : list) = element;
      last = element;
    };
    for (int32_t i = 0; i < 9; ++i) {
      Eant_Element *element = i < 8 ? elements[i] : Grid();
      if (!element) continue;
      element->id = kIds[i];
      element->attributeRecordNumber = i;
      if (i < 3) eant_ElementSetName(element, "element", nullptr);
      eant_ElementSetUnits(element, 3, "meters", nullptr);
      append(element);
    }
    const int32_t arcTypes[] = {EEVG_ARC_ONLY, EEVG_ARC_PIE, EEVG_ARC_CHORD};
    for (int32_t i = 0; i < 3; ++i) {
      Eant_Element *arc = eant_ArcElementSetValues(
          nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_FILLSTYLE, 0, EANT_ELEMKEY_ARCCENTER, 2.0, 3.0,
          EANT_ELEMKEY_ARCAXES, 4.0, 2.0, EANT_ELEMKEY_ARCORIENTATION, 0.5, EANT_ELEMKEY_ARCANGLES, 5.5 - i, 1.0,
          EANT_ELEMKEY_ARCTYPE, arcTypes[i], EANT_ELEMKEY_END);
      if (!arc) continue;
      arc->id = 12 + i;
      append(arc);
    }
    for (int32_t i = 0; i < 3; ++i) {
      Eant_Element *entry = eant_RectangleElementSetValues(nullptr, nullptr, conversion, nullptr,
                                                           EANT_ELEMKEY_FILLSTYLE, 0, EANT_ELEMKEY_RECTANGLECENTER,
                                                           1.0, 1.0, EANT_ELEMKEY_RECTANGLEDIMENSIONS, 2.0, 1.0,
                                                           EANT_ELEMKEY_END);
      if (entry) entry->id = 18 + i;
      Eant_Element *legend = eant_LegendGroupElementSetValues(
          nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_LEGENDTITLE, "Legend", EANT_ELEMKEY_LEGENDSIZEUNITS,
          "meters", EANT_ELEMKEY_LEGENDPATCHOUTLINE, 1, EANT_ELEMKEY_CHILDREN, entry, EANT_ELEMKEY_END);
      if (!legend) {
        eant_ElementFreeElement(&entry);
        continue;
      }
      legend->id = 15 + i;
      append(legend);
    }
    // The scale bar: its parameters and one child, last in the list.
    Eant_Element *line = eant_PolylineElementSetValues(nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_LINESTYLE,
                                                       0, EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                       EANT_ELEMKEY_END);
    Eant_ScaleBarUnitsList units{};
    eant_ScaleBarUnitsListSetValues(&units, 0, "Meters", "m", 1, nullptr);
    eant_ScaleBarUnitsListSetValues(&units, 1, "chains", nullptr, 1, nullptr);
    Eant_Element *bar = eant_ScaleBarGroupElementSetValues(
        nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_SCALEBARTITLE, "Scale", EANT_ELEMKEY_SCALEBARALIGNMENT,
        "Zero", EANT_ELEMKEY_SCALEBARUNITSLIST, &units, EANT_ELEMKEY_SCALEBARFEET, 1, EANT_ELEMKEY_SCALEBARMAXLENGTH,
        4.0, EANT_ELEMKEY_SCALEBARMAXLENGTHUNITS, "inches", EANT_ELEMKEY_SCALEBARUPPERLEFT, 1.0, 2.0,
        EANT_ELEMKEY_SCALEBARMAPSCALE, 5000.0, EANT_ELEMKEY_SCALEBARSIZEUNITS, "points", EANT_ELEMKEY_CHILDREN, line,
        EANT_ELEMKEY_END);
    eant_ScaleBarUnitsListFree(&units);
    if (bar) {
      bar->id = kScaleBarId;
      eant_ElementSetUnits(bar, 3, "meters", nullptr);
      append(bar);
    } else {
      eant_ElementFreeElement(&line);
    }
    efga_CoordBlockDelete(block, nullptr);
    eant_ElementNodeAndListWrite(&io, nullptr, EANT_ELEMENTLIST, "layer", list, nullptr);
    eant_ElementListFree(&list);
    // The two older legends get their "Legend Info" in the older designs (zeroed: the inputs give
    // the bytes).
    auto *data = static_cast<Eant_InitData *>(toolkit->annotationData);
    for (int32_t i = 0; i < 2; ++i) {
      const Emif_Design *design = eant_PutDesignInDictionary(data, kLegendDesigns[i], file->dictionary, nullptr);
      const std::string node =
          ":ElementList:AntElement_" + std::to_string(15 + i) + ":Group Info:Legend Info";
      alignas(8) static const unsigned char zeros[1024] = {};
      if (design) ehfa_ObjectWrite(file, node.c_str(), "Legend Info", kLegendDesigns[i], 0, zeros, design, nullptr);
    }
    ehfa_FileClose(file, nullptr);
    std::ifstream in(path, std::ios::binary);
    layer.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
  }
};

using taviron::fuzz::Drop;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Setup setup;
  if (size < 2 || size > (1 << 16) || setup.layer.empty()) return 0;
  const int32_t version = (data[0] & 7) % 6;
  const int32_t flags = (data[0] >> 3) & 1;
  const int element = data[1] % kElements;
  const bool typeRecord = (data[0] >> 6) & 1;
  const std::string path = Stem() + "_in.img", out = Stem() + "_out.img";
  const std::string name = typeRecord ? kTypeRecords[element] : "AntElement_" + std::to_string(kIds[element]);
  taviron::fuzz::WriteLayerWithEntry(path, setup.layer, name, data + 2, size - 2);

  Eerr_ErrorReport *err = nullptr;
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r", setup.toolkit, &err);
  Drop(&err);
  if (file) {
    Eant_FileIO io{file, version, 0, flags, 0};
    Eant_Element *list = eant_ElementNodeAndListRead(nullptr, &io, nullptr, EANT_ELEMENTLIST, &err);
    Drop(&err);
    eant_ElementListCount(list, &err);
    Eant_Element *copy = eant_ElementListCopy(list, nullptr, &err);
    Drop(&err);
    eant_ElementListFree(&copy);
    evec_BboxDelete(eant_ElementListBoundingBoxGet(list, &err), nullptr);
    Drop(&err);
    evec_BboxDelete(eant_ElementListBoundingBoxCalculateNoSave(list, nullptr, setup.conversion, &err), nullptr);
    Drop(&err);
    for (Eant_Element *e = list; e; e = e->next) {
      egda_BaseDataDelete(eant_ElementRotatedBoundingBoxGet(e, nullptr, &err), nullptr);
      Drop(&err);
      Eevg_Coord *t = eant_ParametersGetFromPolynomial(e->xformMatrix, nullptr, nullptr, nullptr, &err);
      Drop(&err);
      eevg_CoordFree(&t);
      const auto *group = e->elmType == EANT_GROUP ? static_cast<const Eant_Group *>(e->info) : nullptr;
      const auto *grid = group && group->type == EANT_GRIDTIC ? static_cast<const Eant_GridTic *>(group->record) : nullptr;
      if (grid && grid->horizNumberOfTics <= 64 && grid->vertNumberOfTics <= 64) {
        // What was read drives the generator: its matrices and counts must hold.
        eant_GridTicGroupElementGenerateGridTic(e, nullptr, setup.conversion, setup.conversion, nullptr, 0.3, &err);
        Drop(&err);
      }
      if (e->elmType == EANT_TEXT) {
        emsc_HeapFree(eant_TextGetEvaluatedUCTextString(e, &err));
        Drop(&err);
        eant_ElementCheckForSmartData(e, &err);
        Drop(&err);
      }
    }
    eant_ElementListMakeUniqueIDs(list, 0, &err);
    if (list) {
      Ehfa_File *back = ehfa_FileCreate(out.c_str(), setup.toolkit, &err);
      Drop(&err);
      if (back) {
        Eant_FileIO again{back, EANT_ANNOTATION_VERSION, 0, 0, 0};
        eant_ElementNodeAndListWrite(&again, nullptr, EANT_ELEMENTLIST, "layer", list, &err);
        Drop(&err);
        ehfa_FileClose(back, &err);
        Drop(&err);
      }
    }
    eant_ElementListFree(&list);
    ehfa_FileClose(file, &err);
    Drop(&err);
  }
  for (const std::string &name : {path, out}) {
    std::remove(name.c_str());
    std::remove((name + "-journal").c_str());
  }
  return 0;
}
