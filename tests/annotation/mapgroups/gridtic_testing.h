// What the grid/tic tests share: reading the children the generators and makers make.
#ifndef TAVIRON_TESTS_ANNOTATION_MAPGROUPS_GRIDTIC_TESTING_H
#define TAVIRON_TESTS_ANNOTATION_MAPGROUPS_GRIDTIC_TESTING_H

#include <string>
#include <utility>
#include <vector>

#include "annotation_testing.h"
#include "eant_gridtic.h"
#include "egda_points.h"

namespace taviron::annotation::testing {

using Points = std::vector<std::pair<double, double>>;

// The points of a polyline element (every part, in order).
inline Points PolylinePoints(const Eant_Element *element) {
  Points points;
  const auto *line = static_cast<const Eant_Polyline *>(element->info);
  if (!line || !line->coords || !line->coords->coords) return points;
  const Efga_CoordinateBlock *block = line->coords->coords;
  for (int32_t part = 0; part < block->count; ++part) {
    taviron::lower::PointView view(*block->parts[part]);
    for (int32_t j = 0; j < view.n; ++j) points.emplace_back(view.X(j), view.Y(j));
  }
  return points;
}

// The text of a text element, as 8-bit text.
inline std::string TextOf(const Eant_Element *element) {
  const auto *text = static_cast<const Eant_Text *>(element->info);
  std::string out;
  if (!text || !text->text || !text->text->string.data) return out;
  for (const char16_t *c = text->text->string.data; *c; ++c) out.push_back(static_cast<char>(*c));
  return out;
}

inline std::string NameOf(const Eant_Element *element) {
  return element->name.count > 0 && element->name.data ? element->name.data : "";
}

inline std::vector<Eant_Element *> ListOf(Eant_Element *list) {
  std::vector<Eant_Element *> elements;
  for (; list; list = list->next) elements.push_back(list);
  return elements;
}

// A 2 x n f64 matrix of the points.
inline Egda_BaseData *Matrix(const Points &points) {
  Egda_BaseData *m = egda_BaseDataCreate(2, static_cast<int32_t>(points.size()), EGDA_TYPE_F64, EGDA_MATRIX, nullptr,
                                         nullptr);
  taviron::lower::PointView view(*m);
  for (std::size_t j = 0; j < points.size(); ++j) view.Set(static_cast<int32_t>(j), points[j].first, points[j].second);
  return m;
}

// The four corners of a rectangle, lower-left first, counter-clockwise as the frame is given.
inline Egda_BaseData *Corners(double x0, double y0, double x1, double y1) {
  return Matrix({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

inline Estr_StringList *Labels(std::initializer_list<const char *> texts) {
  Estr_StringList *list = nullptr;
  for (const char *text : texts) list = estr_StringListAppend(list, text, nullptr);
  return list;
}

// The package with a layer conversion of one paper meter to the map meter, a red hairline and a
// red DejaVu text style in the info's library (the FreeType server draws the labels).
class GridTicTest : public InfoTest {
protected:
  static void SetUpTestSuite() {
    setenv("NORIX_FONT_PATH", TAVIRON_DEJAVU_FDB_DIR, 1);
    setenv("NORIX_FONT_SERVERS_PATH", TAVIRON_FREETYPE_SERVERS, 1);
  }
  void SetUp() override {
    InfoTest::SetUp();
    if (HasFatalFailure()) return;
    ErrorSlot err;
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    const int32_t red = AddColor(255, 0, 0, err);
    line_ = eant_LineStyleAddToLibrary(eant_LineStyleSetValues(toolkit_, info_->styleLib, nullptr, &err,
                                                               EANT_KEY_STYLENAME, "hairline", EANT_KEY_STYLEUNITS,
                                                               EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, 0.0, red, 0),
                                       info_->styleLib, 0, &err);
    const int32_t fill = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_FILL, 1, red, 0), info_->styleLib,
        0, &err);
    text_ = eant_TextStyleAddToLibrary(eant_TextStyleSetValues(toolkit_, info_->styleLib, nullptr, &err,
                                                               EANT_KEY_STYLENAME, "plain", EANT_KEY_FONTNAME,
                                                               "DejaVuSans", EANT_KEY_TEXTFILL, fill, 0),
                                       info_->styleLib, 0, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    eant_GetFakeEevgDrawing(info_, nullptr, &err);
    ASSERT_NE(nullptr, info_->fakeDrawing) << Chain(err.get());
    conversion_->fakeDrawing = info_->fakeDrawing; // for texts outside the layer
    units_ = eant_CoordDefinitionSetValues(nullptr, EEVG_MAP, "meters", nullptr);
  }
  void TearDown() override {
    eant_CoordDefinitionFree(&units_);
    InfoTest::TearDown();
  }
  // Writes the layer, the grid element as its only element, to a new file of the test's folder.
  void WriteGridLayer(Eant_Element *&grid, const std::string &name, ErrorSlot &err) {
    info_->elements = std::exchange(grid, nullptr);
    Ehfa_File *file = ehfa_FileCreate(Path(name).c_str(), toolkit_, &err);
    ASSERT_NE(nullptr, file) << Chain(err.get());
    eant_AnnotationInfoWrite(file, ":", "Annotation", info_, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    ehfa_FileClose(file, &err);
  }
  // The layer of that file, read with the version flags given (null after a failure).
  Eant_AnnotationInfo *ReadGridLayer(const std::string &name, int32_t versionFlags, ErrorSlot &err) {
    Ehfa_File *file = ehfa_FileOpen(Path(name).c_str(), "r", toolkit_, &err);
    Eant_AnnotationInfo *read = eant_AnnotationInfoReadWithOptions(
        file, ":Annotation", nullptr, &err, EANT_OPTION_VERSION_FLAGS, versionFlags, EANT_OPTION_END);
    ehfa_FileClose(file, nullptr);
    return read;
  }
  // Which pixels of a canvas of the size given the layer's elements paint red (1) or leave (0).
  std::vector<uint32_t> Painted(const Eant_AnnotationInfo *info, int32_t width, int32_t height) {
    Canvas canvas(width, height);
    ErrorSlot e;
    eant_ElementListRender(toolkit_, info->styleLib, nullptr, nullptr, info->elements, nullptr, conversion_,
                           canvas.drawing, &e);
    EXPECT_FALSE(e) << Chain(e.get());
    std::vector<uint32_t> painted;
    for (const Eevg_Color &c : canvas.pixels) painted.push_back(c.red > 0 ? 1u : 0u);
    return painted;
  }
  // The names of the element's descendants, in preorder.
  static std::vector<std::string> DescendantNames(const Eant_Element *element) {
    std::vector<std::string> names;
    taviron::eant::ForEachInPreorder(element->child, [&](Eant_Element *e) { return names.push_back(NameOf(e)), true; });
    return names;
  }

  int32_t line_ = -1, text_ = -1;
  Eant_CoordDefinition *units_ = nullptr; // labels sized in map meters
};

} // namespace taviron::annotation::testing

#endif
