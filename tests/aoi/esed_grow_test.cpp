#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aoi_testing.h"
#include "efio.h"
#include "ehfa.h"
#include "egda_pixel.h"
#include "egda_points.h"
#include "esed.h"
#include "owned_records.h"
#include "ownership.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

using Options = lower::Owned<Esed_Options, esed_OptionsDelete>;
using Band = std::function<double(int32_t, int32_t)>;

class GrowTest : public AoiTest {
protected:
  // An image file of the bands (f64 layers) of width x height; its file name.
  std::string Image(const char *file, int32_t width, int32_t height, std::vector<Band> bands,
                    const Eprj_MapInfo *map = nullptr, int32_t type = EGDA_TYPE_F64) {
    const std::string name = dir_ / file;
    ErrorSlot err;
    for (size_t b = 0; b < bands.size(); ++b) {
      const std::string layerName = name + "(:Layer_" + std::to_string(b + 1) + ")";
      Eimg_Layer *layer =
          eimg_LayerCreate(layerName.c_str(), EIMG_ATHEMATIC, type, width, height, nullptr, &err, 0);
      EXPECT_NE(nullptr, layer) << Chain(err);
      lower::MatrixPtr rect(eimg_PixelRectCreate(width, height, EGDA_TYPE_F64, nullptr));
      for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) lower::At<double>(*rect, r, c) = bands[b](c, r);
      EXPECT_EQ(0, eimg_LayerWrite(layer, 0, 0, width, height, rect.get(), &err)) << Chain(err);
      if (map) {
        EXPECT_EQ(0, eimg_LayerMapInformationWrite(layer, map, nullptr, nullptr, &err)) << Chain(err);
      }
      eimg_LayerClose(layer, &err);
      EXPECT_FALSE(err) << Chain(err);
    }
    return name;
  }
  static Band Uniform(double v) {
    return [v](int32_t, int32_t) { return v; };
  }
  // The region file made by Image("...", 3, 2, {Uniform(7)}) holds that layer still.
  static void ExpectKeptRegion(const std::string &kept) {
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen((kept + "(:Layer_1)").c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << Chain(err);
    EXPECT_EQ(EIMG_ATHEMATIC, layer->layerType);
    EXPECT_EQ(3, layer->width);
    EXPECT_EQ(2, layer->height);
    lower::MatrixPtr rect(eimg_PixelRectCreate(3, 2, EGDA_TYPE_F64, nullptr));
    if (layer->width == 3 && layer->height == 2) {
      EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, 3, 2, rect.get(), &err)) << Chain(err);
      EXPECT_EQ(7.0, lower::At<double>(*rect, 1, 2));
    }
    eimg_LayerClose(layer, &err);
  }
  // The grown region as rows of '0', '1', '2'.
  std::vector<std::string> Grow(const std::string &input, const int32_t seed[2], const Esed_Options &options,
                                ErrorSlot &err) {
    const std::string output = dir_ / ("region" + std::to_string(++runs_));
    Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(input.c_str(), output.c_str(), seed, &options,
                                                              EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, nullptr,
                                                              nullptr, &err);
    if (!layer) return {};
    lower::MatrixPtr rect(
        eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_U8, nullptr));
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, layer->width, layer->height, rect.get(), &err)) << Chain(err);
    std::vector<std::string> rows;
    for (int32_t r = 0; r < layer->height; ++r) {
      rows.emplace_back();
      for (int32_t c = 0; c < layer->width; ++c) rows.back() += char('0' + lower::At<uint8_t>(*rect, r, c));
    }
    eimg_LayerClose(layer, &err);
    return rows;
  }

  int runs_ = 0;
};

TEST_F(GrowTest, LimitsAndNeighbourhoods) {
  const std::string image = Image("uniform", 5, 5, {Uniform(3)});
  struct Case {
    const char *what;
    int32_t seed[2];
    int32_t neighbourhood, area, distance;
    std::vector<std::string> region;
  } cases[] = {
      {"distance 4, eight neighbours", {0, 0}, 1, 0, 4, {"1112.", "1122.", "122..", "22...", "....."}},
      {"area 5, four neighbours", {2, 2}, 0, 5, 0, {".....", "..1..", ".111.", "..1..", "....."}},
      {"area 1", {2, 2}, 0, 1, 0, {".....", ".....", "..1..", ".....", "....."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options options(esed_OptionsCreate());
    options->criterion = ESED_EQUAL_TO_SEED;
    options->neighbourhood = c.neighbourhood;
    int32_t area = c.area, distance = c.distance;
    if (area) options->areaLimit = &area;
    if (distance) options->distanceLimit = &distance;
    ErrorSlot err;
    std::vector<std::string> region = Grow(image, c.seed, *options, err);
    ASSERT_FALSE(err) << Chain(err);
    for (auto &row : region)
      for (char &p : row) p = p == '0' ? '.' : p;
    EXPECT_EQ(c.region, region);
  }
}

TEST_F(GrowTest, DiagonalChainsNeedEightNeighbours) {
  const std::string image = Image("chain", 4, 4, {[](int32_t c, int32_t r) { return c == r ? 1.0 : 0.0; }});
  Options options(esed_OptionsCreate());
  options->criterion = ESED_EQUAL_TO_SEED;
  const int32_t seed[2] = {0, 0};
  ErrorSlot err;
  EXPECT_EQ((std::vector<std::string>{"1200", "2000", "0000", "0000"}), Grow(image, seed, *options, err));
  options->neighbourhood = 1;
  EXPECT_EQ((std::vector<std::string>{"1220", "2122", "2212", "0221"}), Grow(image, seed, *options, err));
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(GrowTest, RefusedRuns) {
  const std::string image = Image("two", 4, 4, {Uniform(1), Uniform(2)});
  Options options(esed_OptionsCreate());
  int32_t table[] = {0, 2};
  options->bandTable = table;
  options->bandCount = 2;
  const int32_t seed[2] = {1, 1};
  ErrorSlot err;
  EXPECT_TRUE(Grow(image, seed, *options, err).empty());
  EXPECT_TRUE(Reported(err, "esed_RegionGrowRasterLayerWithOptions", 7,
                       "Error reported from esed_RegionGrowRasterLayerWithOptionsPtr"));
  EXPECT_NE(std::string::npos, Chain(err).find("Input image has fewer bands than passed bandtable"));
  // A seed outside the image writes nothing around it.
  options->bandTable = nullptr;
  options->bandCount = 0;
  for (const auto &outside : {std::pair{4, 0}, {-1, 2}, {0, 9}}) {
    const int32_t far[2] = {outside.first, outside.second};
    EXPECT_TRUE(Grow(image, far, *options, err).empty());
    EXPECT_NE(std::string::npos, Chain(err).find("outside the image")) << Chain(err);
  }
  // A criterion the package does not name is refused, not grown into the seed alone.
  for (const int32_t criterion : {ESED_EQUAL_TO_SEED - 1, ESED_ABOVE_THRESHOLD + 1, INT32_MAX}) {
    options->criterion = criterion;
    EXPECT_TRUE(Grow(image, seed, *options, err).empty());
    EXPECT_NE(std::string::npos, Chain(err).find("Invalid criterion " + std::to_string(criterion))) << Chain(err);
  }
}

// A run refused for its seed, criterion, band table or area of interest makes no region file, and
// one that names an existing file leaves it as it was (its first band was replaced by a blank
// layer of the region's size before the run was refused).
TEST_F(GrowTest, ARefusedRunLeavesTheRegionFileAsItWas) {
  const std::string image = Image("plain", 4, 4, {Uniform(1), Uniform(2)});
  const std::string kept = Image("kept", 3, 2, {Uniform(7)});
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  Eaoi_AoiObject *square = Square(1.6, -10, 20);
  ErrorSlot err;
  ASSERT_EQ(0, eaoi_AddAoiObject(area, square, &err)) << Chain(err);
  eaoi_AoiObjectDelete(square, nullptr);
  int32_t table[] = {0, 2};
  const struct {
    const char *refusal;
    std::function<void(Esed_Options &, int32_t seed[2])> set;
  } cases[] = {
      {"outside the image", [](Esed_Options &, int32_t seed[2]) { seed[0] = 4; }},
      {"Invalid criterion", [](Esed_Options &o, int32_t[2]) { o.criterion = ESED_ABOVE_THRESHOLD + 1; }},
      {"fewer bands than passed bandtable",
       [&](Esed_Options &o, int32_t[2]) { o.bandTable = table, o.bandCount = 2; }},
      {"Seed outside AOI", [&](Esed_Options &o, int32_t[2]) { o.aoi = area; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refusal);
    Options options(esed_OptionsCreate());
    int32_t seed[2] = {1, 1};
    c.set(*options, seed);
    for (const std::string &output : {kept, dir_ / "fresh"}) {
      Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(image.c_str(), output.c_str(), seed, options.get(),
                                                                EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr,
                                                                nullptr, nullptr, &err);
      EXPECT_EQ(nullptr, layer);
      eimg_LayerClose(layer, nullptr);
      EXPECT_NE(std::string::npos, Chain(err).find(c.refusal)) << Chain(err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fresh"));
    ExpectKeptRegion(kept);
  }
  eaoi_AreaOfInterestDelete(area, nullptr);
  eaoi_RenderHistoryClear(nullptr);
}

// An image whose map information cannot be read stops the run before the region layer is made: a
// region file the caller had keeps its layer, and none is left where there was none.
TEST_F(GrowTest, AnImageWhoseMapInformationCannotBeReadLeavesTheRegionFileAsItWas) {
  const std::string image = Image("damaged_map", 4, 4, {Uniform(1)});
  const std::string kept = Image("kept_region", 3, 2, {Uniform(7)});
  ErrorSlot err;
  lower::Owned<Emif_Design, emif_DesignDestroy> other(emif_DesignCreate(nullptr, "Other", &err, EMIF_TYPE_S32, "value", 0));
  ASSERT_TRUE(other) << Chain(err);
  const int32_t value = 1;
  ASSERT_EQ(0, eimg_FileDataWrite((image + "(:Layer_1:" EPRJ_MAPINFO_NODE ")").c_str(), other.get(), &value, &err, 4))
      << Chain(err);
  Options options(esed_OptionsCreate());
  const int32_t seed[2] = {1, 1};
  for (const std::string &output : {kept, dir_ / "fresh_region"}) {
    SCOPED_TRACE(output);
    Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(image.c_str(), output.c_str(), seed, options.get(),
                                                              EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, nullptr,
                                                              nullptr, &err);
    EXPECT_EQ(nullptr, layer);
    eimg_LayerClose(layer, nullptr);
    EXPECT_NE(std::string::npos, Chain(err).find("eimg_LayerMapInformationRead")) << Chain(err);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "fresh_region"));
  ExpectKeptRegion(kept);
}

// A region file that is the input image itself, however it is spelt, is refused before anything
// is written: the region would replace the image's first band. Every form of the call meets it.
TEST_F(GrowTest, ARegionFileThatIsTheInputImageIsRefused) {
  const std::string image = Image("scene", 4, 4, {[](int32_t c, int32_t) { return c < 2 ? 3.0 : 9.0; }, Uniform(5)});
  const std::string link = dir_ / "scene_link";
  std::filesystem::create_symlink(image, link);
  const std::string spellings[] = {image, dir_ / "./scene", link};
  Options options(esed_OptionsCreate());
  const int32_t seed[2] = {0, 0};
  const std::string annotation = dir_ / "refused.ovr";
  const std::function<bool(const char *, ErrorSlot &)> forms[] = {
      [&](const char *work, ErrorSlot &err) {
        Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(image.c_str(), work, seed, options.get(),
                                                                  EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr,
                                                                  nullptr, nullptr, &err);
        eimg_LayerClose(layer, nullptr);
        return layer != nullptr;
      },
      [&](const char *work, ErrorSlot &err) {
        lower::CoordBlockPtr polygon(esed_RegionGrowPolygonWithOptions(image.c_str(), work, seed, options.get(),
                                                                       EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr,
                                                                       nullptr, nullptr, nullptr, &err));
        return polygon != nullptr;
      },
      [&](const char *work, ErrorSlot &err) {
        esed_RegionGrowToAntLayerWithOptions(image.c_str(), work, annotation.c_str(), seed, options.get(),
                                             EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, &err);
        return std::filesystem::exists(annotation);
      }};
  for (size_t form = 0; form < std::size(forms); ++form)
    for (const std::string &work : spellings) {
      SCOPED_TRACE(std::to_string(form) + " " + work);
      ErrorSlot err;
      EXPECT_FALSE(forms[form](work.c_str(), err));
      EXPECT_NE(std::string::npos, Chain(err).find("is the input image")) << Chain(err);
      // The image keeps both bands as they were.
      for (int32_t band = 1; band <= 2; ++band) {
        Eimg_Layer *layer =
            eimg_LayerOpen((image + "(:Layer_" + std::to_string(band) + ")").c_str(), nullptr, &err, 0);
        ASSERT_NE(nullptr, layer) << Chain(err);
        lower::MatrixPtr rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
        ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 4, 4, rect.get(), &err)) << Chain(err);
        EXPECT_EQ(EIMG_ATHEMATIC, layer->layerType);
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(band == 2 ? 5.0 : c < 2 ? 3.0 : 9.0, lower::At<double>(*rect, 3, c));
        eimg_LayerClose(layer, &err);
      }
    }
  // Another file beside it is no trouble.
  ErrorSlot err;
  EXPECT_TRUE(forms[0]((dir_ / "region").c_str(), err)) << Chain(err);
}

// Pixels left out are stored as 2: an output type that holds it keeps them apart from the region,
// one of single bits is refused before a file is made (it stored them as region pixels, and the
// polygon traced from it took them in).
TEST_F(GrowTest, AnOutputTypeThatCannotHoldLeftOutPixelsIsRefused) {
  const std::string image = Image("halves", 5, 4, {[](int32_t c, int32_t) { return c < 2 ? 3.0 : 7.0; }});
  Options options(esed_OptionsCreate());
  options->criterion = ESED_EQUAL_TO_SEED;
  const int32_t seed[2] = {0, 0};
  const struct {
    int32_t type;
    bool refused;
  } cases[] = {{EGDA_TYPE_U1, true},  {EGDA_TYPE_U2, false}, {EGDA_TYPE_U4, false},
               {EGDA_TYPE_U8, false}, {EGDA_TYPE_S8, false}, {EGDA_TYPE_F32, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string output = dir_ / ("typed" + std::to_string(c.type));
    ErrorSlot err;
    Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(image.c_str(), output.c_str(), seed, options.get(), c.type,
                                                              EGDA_TYPE_F64, nullptr, nullptr, nullptr, nullptr, &err);
    if (c.refused) {
      EXPECT_EQ(nullptr, layer);
      eimg_LayerClose(layer, nullptr);
      EXPECT_NE(std::string::npos, Chain(err).find("cannot hold the region values 0 to 2")) << Chain(err);
      EXPECT_FALSE(std::filesystem::exists(output));
      lower::CoordBlockPtr polygon(esed_RegionGrowPolygonWithOptionsTempRaster(
          image.c_str(), seed, options.get(), c.type, EGDA_TYPE_F64, nullptr, nullptr, nullptr, nullptr, &err));
      EXPECT_EQ(nullptr, polygon);
      EXPECT_NE(std::string::npos, Chain(err).find("cannot hold the region values 0 to 2")) << Chain(err);
      continue;
    }
    ASSERT_NE(nullptr, layer) << Chain(err);
    lower::MatrixPtr rect(eimg_PixelRectCreate(5, 4, EGDA_TYPE_F64, nullptr));
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 5, 4, rect.get(), &err)) << Chain(err);
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t col = 0; col < 5; ++col)
        EXPECT_EQ(col < 2 ? 1.0 : col == 2 ? 2.0 : 0.0, lower::At<double>(*rect, r, col)) << r << ", " << col;
    eimg_LayerClose(layer, &err);
  }
}

// The grown region reaches the file with the input's map information in one commit, before the
// caller closes the layer: another reader finds the region whole with it, never one without the
// other, and the close adds nothing.
TEST_F(GrowTest, TheRegionIsStoredWithItsMapInformationWhenTheCallReturns) {
  Eprj_MapInfo *map = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(map, 100, 200, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 140, 160, nullptr);
  eprj_MapInfoPixelSizeSet(map, 10, 10, nullptr);
  const std::string image =
      Image("mapped", 5, 5, {[](int32_t c, int32_t) { return c < 3 ? 4.0 : 6.0; }}, map);
  eprj_MapInfoFree(&map);
  Options options(esed_OptionsCreate());
  options->criterion = ESED_EQUAL_TO_SEED;
  const int32_t seed[2] = {1, 1};
  const std::string output = dir_ / "stored";
  for (int pass = 0; pass < 2; ++pass) { // made, then made again over the first
    SCOPED_TRACE(pass);
    ErrorSlot err;
    Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(image.c_str(), output.c_str(), seed,
                                                              options.get(), EGDA_TYPE_U8, EGDA_TYPE_F64,
                                                              nullptr, nullptr, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    Eimg_Layer *reader = eimg_LayerOpen((output + "(:Layer_1)").c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, reader) << Chain(err);
    lower::MatrixPtr rect(eimg_PixelRectCreate(5, 5, EGDA_TYPE_U8, nullptr));
    ASSERT_EQ(0, eimg_LayerRead(reader, 0, 0, 5, 5, rect.get(), &err)) << Chain(err);
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 5; ++c)
        EXPECT_EQ("11120"[c] - '0', lower::At<uint8_t>(*rect, r, c)) << c << ", " << r;
    Eprj_MapInfo *stored = eimg_MapInfoRead(reader, nullptr, &err);
    ASSERT_NE(nullptr, stored) << Chain(err);
    EXPECT_EQ(100, stored->upperLeftCenter->x);
    EXPECT_EQ(10, stored->pixelSize->width);
    eprj_MapInfoFree(&stored);
    eimg_LayerClose(reader, &err);
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
  }
}

// An input that is missing, not an image or an image without layers is refused with the report of
// the step that meets it (the listing of its layers, or the opening of none).
TEST_F(GrowTest, UnusableInputsAreReportedByTheirStep) {
  const std::string missing = dir_ / "missing.img", text = dir_ / "text.img", empty = dir_ / "empty.img";
  WriteText(text, "not an image file, but long enough to hold the header of one if it were one .............");
  Ehfa_File *file = ehfa_FileCreate(empty.c_str(), nullptr, nullptr);
  ASSERT_NE(nullptr, file);
  ehfa_FileClose(file, nullptr);
  const struct {
    const std::string &input;
    int32_t code;
    const char *message;
  } cases[] = {{missing, 2, "Error reported from eimg_LayerGetNames"},
               {text, 2, "Error reported from eimg_LayerGetNames"},
               {empty, 6, "Could not open input layerstack!"}};
  Options options(esed_OptionsCreate());
  const int32_t seed[2] = {0, 0};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    ErrorSlot err;
    EXPECT_TRUE(Grow(c.input, seed, *options, err).empty());
    EXPECT_TRUE(Reported(err, "esed_RegionGrowRasterLayerWithOptions", c.code, c.message)) << Chain(err);
  }
}

// One band 0 1 2 3 4 from left to right, seed in the middle: the criteria, the seed neighbourhood
// (of the pixels inside the image) and all or nothing.
// The starting pixel of a value: the first whose byte is the value's integer part modulo 256; a
// value that is no number or beyond the 32-bit integers has no byte and finds no pixel.
TEST_F(GrowTest, StartingPixelsOfAValue) {
  const std::string image =
      Image("start.img", 6, 4, {[](int32_t c, int32_t r) { return c == 4 && r == 2 ? 7 : 0; }}, nullptr,
            EGDA_TYPE_U8);
  ErrorSlot err;
  lower::LayerPtr layer(eimg_LayerOpen((image + "(:Layer_1)").c_str(), nullptr, &err, 0));
  ASSERT_TRUE(layer) << Chain(err);
  const struct {
    double value;
    bool found;
  } cases[] = {
      {7, true},         {7.9, true},        {263, true},           {-249, true},           {NAN, false},
      {INFINITY, false}, {-INFINITY, false}, {4294967296.0, false}, {-4294967296.0, false}, {1e300, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    lower::HeapPtr<int32_t> start(esed_FindStartingCoord(layer.get(), c.value, &err));
    if (!c.found) {
      EXPECT_FALSE(start);
      EXPECT_TRUE(Reported(err, "esed_FindStartingCoord", 3, "Error - no starting coordinate found"))
          << Chain(err);
      continue;
    }
    ASSERT_TRUE(start) << Chain(err);
    EXPECT_EQ(4, start.get()[0]);
    EXPECT_EQ(2, start.get()[1]);
  }
}

// A layer as wide as the 32 bits allow is searched to its last block: a value none of its pixels
// holds is not found there, rather than sought in a window past the layer's end.
TEST_F(GrowTest, AStartingPixelIsSoughtToTheEndOfALayerAtThe32BitLimit) {
  const std::string name = dir_ / "wide.img(:Layer_1)";
  ErrorSlot err;
  lower::LayerPtr layer(eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, INT32_MAX, 1, nullptr, &err,
                                         EIMG_OPTION_BLOCK_SIZE, 4096, 1, 0));
  ASSERT_TRUE(layer) << Chain(err);
  EXPECT_FALSE(lower::HeapPtr<int32_t>(esed_FindStartingCoord(layer.get(), 7, &err)));
  EXPECT_TRUE(Reported(err, "esed_FindStartingCoord", 3, "Error - no starting coordinate found")) << Chain(err);
}

TEST_F(GrowTest, Criteria) {
  const std::string image = Image("ramp", 5, 1, {[](int32_t c, int32_t) { return double(c); }});
  struct Case {
    const char *what;
    int32_t criterion;
    double threshold, radius;
    int32_t allOrNothing;
    const char *region;
  } cases[] = {
      {"equal to the seed", ESED_EQUAL_TO_SEED, 1, 0, 0, "02120"},
      {"below the threshold", ESED_BELOW_THRESHOLD, 2.5, 0, 0, "11120"},
      {"above the threshold", ESED_ABOVE_THRESHOLD, 1.5, 0, 0, "02111"},
      {"within the range of the radius 1", ESED_BAND_RANGE, 0, 1, 0, "21112"},
      // The first accepted pixel (1) becomes the mean, which 3 then lies 4 away from.
      {"within distance 1 of the running mean", ESED_SPECTRAL_DISTANCE, 1, 0, 0, "11120"},
      {"within the spread of the radius 1", ESED_SPECTRAL_DISTANCE, 0, 1, 0, "11120"},
      // The neighbours above and below lie outside the image and fail.
      {"all or nothing", ESED_BELOW_THRESHOLD, 2.5, 0, 1, "00100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options options(esed_OptionsCreate());
    options->criterion = c.criterion;
    options->threshold = c.threshold;
    options->seedRadius = c.radius;
    options->allOrNothing = c.allOrNothing;
    const int32_t seed[2] = {2, 0};
    ErrorSlot err;
    EXPECT_EQ((std::vector<std::string>{c.region}), Grow(image, seed, *options, err)) << Chain(err);
  }
}

// A pixel that is no number (no data in a real-valued image) lies within no distance and no range:
// it is left out, and a running mean never takes it in (which would let every later pixel pass).
// A threshold that is no number passes nothing. Each way of walking (filled, walked with one or
// more bands held, walked tile by tile under an area limit) meets the same rule.
TEST_F(GrowTest, PixelsAndThresholdsThatAreNoNumber) {
  // Row 0: 1 but for NaN beside the seed (20, 0); row 1: 1.25, which moves a running mean.
  const Band band = [](int32_t c, int32_t r) { return r == 1 ? 1.25 : (c == 19 || c == 21 ? NAN : 1.0); };
  const std::string image = Image("nan", 40, 2, {band, band});
  const std::vector<std::string> grown = {std::string(19, '1') + "212" + std::string(18, '1'), std::string(40, '1')};
  const std::vector<std::string> seedOnly = {std::string(19, '0') + "212" + std::string(18, '0'),
                                             std::string(20, '0') + "2" + std::string(19, '0')};
  int32_t first[] = {0};
  int32_t limit = 4;
  struct Case {
    const char *what;
    int32_t criterion;
    double threshold, radius;
    int32_t updateMean, bands, *areaLimit;
    std::vector<std::string> region; // empty: only the NaN pixels are checked
  } cases[] = {
      {"running mean of two bands", ESED_SPECTRAL_DISTANCE, 1, 0, 1, 2, nullptr, grown},
      {"running mean of one band", ESED_SPECTRAL_DISTANCE, 1, 0, 1, 1, nullptr, grown},
      {"fixed mean", ESED_SPECTRAL_DISTANCE, 1, 0, 0, 2, nullptr, grown},
      {"range of the radius 1", ESED_BAND_RANGE, 0, 1, 0, 2, nullptr, grown},
      {"threshold NaN", ESED_SPECTRAL_DISTANCE, NAN, 0, 1, 2, nullptr, seedOnly},
      {"threshold NaN, one band", ESED_SPECTRAL_DISTANCE, NAN, 0, 1, 1, nullptr, seedOnly},
      {"area limit", ESED_SPECTRAL_DISTANCE, 1, 0, 1, 2, &limit, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options options(esed_OptionsCreate());
    options->criterion = c.criterion;
    options->threshold = c.threshold;
    options->seedRadius = c.radius;
    options->updateMean = c.updateMean;
    options->areaLimit = c.areaLimit;
    if (c.bands == 1) {
      options->bandTable = first;
      options->bandCount = 1;
    }
    const int32_t seed[2] = {20, 0};
    ErrorSlot err;
    const std::vector<std::string> region = Grow(image, seed, *options, err);
    ASSERT_EQ(region.size(), 2u) << Chain(err);
    if (!c.region.empty()) {
      EXPECT_EQ(c.region, region);
    }
    EXPECT_NE('1', region[0][19]);
    EXPECT_NE('1', region[0][21]);
  }
}

// Seed neighbourhoods far beyond the image (a radius past the 32 bits, a window point at their
// end) take the pixels of the image they cover, at the cost of the image.
TEST_F(GrowTest, SeedNeighbourhoodsBeyondTheImageTakeTheImagesPixels) {
  const std::string image = Image("ramp", 5, 1, {[](int32_t c, int32_t) { return double(c); }});
  const int32_t far[2] = {INT32_MAX, 0}, before[2] = {INT32_MIN, 0}, corner[2] = {INT32_MAX, INT32_MAX};
  struct Case {
    const char *what;
    double radius;
    const int32_t *windowPoint;
    const char *region;
  } cases[] = {
      {"radius 1e9", 1e9, nullptr, "11111"},
      {"radius 1e12", 1e12, nullptr, "11111"},
      {"window point at the right end of the 32 bits", 0, far, "02111"},
      {"window point at the left end of the 32 bits", 0, before, "11120"},
      {"window point at the far corner", 0, corner, "02111"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Options options(esed_OptionsCreate());
    options->criterion = ESED_BAND_RANGE;
    options->seedRadius = c.radius;
    int32_t point[2] = {0, 0};
    if (c.windowPoint) {
      point[0] = c.windowPoint[0], point[1] = c.windowPoint[1];
      options->windowPoint = point;
    }
    const int32_t seed[2] = {2, 0};
    ErrorSlot err;
    EXPECT_EQ((std::vector<std::string>{c.region}), Grow(image, seed, *options, err)) << Chain(err);
    options->windowPoint = nullptr;
  }
}

// Criterion 1 around the running mean over an image of two bands and several tiles: the region is
// the one of the plain breadth-first walk (neighbours in their order, each accepted pixel moving
// the means at once), pixel for pixel, whether the neighbours lie in one tile or across tiles, on
// the layer's edges or within it.
TEST_F(GrowTest, TheRunningMeanWalkAcrossTilesIsThePlainWalk) {
  constexpr int32_t kWidth = 150, kHeight = 140;
  const Band first = [](int32_t c, int32_t r) { return 4 * std::sin(c / 9.0) + 3 * std::cos(r / 7.0) + (c * r % 5) * 0.25; };
  const Band second = [](int32_t c, int32_t r) { return (c + 2 * r) % 3 + (c % 11 == 0 ? 5.0 : 0.0); };
  const std::string image = Image("waves", kWidth, kHeight, {first, second});
  // The plain walk, as rows of '0', '1', '2'.
  const auto plain = [&](const int32_t seed[2], bool eight, double threshold) {
    const std::vector<std::array<int32_t, 2>> steps =
        eight ? std::vector<std::array<int32_t, 2>>{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}
              : std::vector<std::array<int32_t, 2>>{{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    std::vector<std::string> rows(kHeight, std::string(kWidth, '0'));
    double means[2] = {first(seed[0], seed[1]), second(seed[0], seed[1])};
    int32_t count = 0;
    std::vector<std::array<int32_t, 2>> queue{{seed[0], seed[1]}};
    rows[seed[1]][seed[0]] = '1';
    for (size_t entry = 0; entry < queue.size(); ++entry)
      for (const auto &step : steps) {
        const int32_t x = queue[entry][0] + step[0], y = queue[entry][1] + step[1];
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || rows[y][x] != '0') continue;
        const double values[2] = {first(x, y), second(x, y)};
        double sum = 0;
        bool within = true;
        for (int32_t i = 0; i < 2 && within; ++i) {
          sum += (means[i] - values[i]) * (means[i] - values[i]);
          within = sum <= threshold;
        }
        rows[y][x] = within ? '1' : '2';
        if (!within) continue;
        ++count;
        for (int32_t i = 0; i < 2; ++i) means[i] += (values[i] - means[i]) / count;
        queue.push_back({x, y});
      }
    return rows;
  };
  struct Case {
    int32_t seed[2];
    bool eight;
    double threshold;
  } cases[] = {{{75, 70}, false, 14}, {{75, 70}, true, 14}, {{0, 139}, true, 30}, {{64, 63}, false, 20}, {{149, 0}, false, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed[0] << ", " << c.seed[1] << (c.eight ? ", 8" : ", 4")
                                    << " neighbours, bound " << c.threshold);
    Options options(esed_OptionsCreate());
    options->neighbourhood = c.eight;
    options->threshold = c.threshold;
    ErrorSlot err;
    const std::vector<std::string> expected = plain(c.seed, c.eight, c.threshold);
    EXPECT_EQ(expected, Grow(image, c.seed, *options, err)) << Chain(err);
    int64_t in = 0, out = 0;
    for (const std::string &row : expected)
      for (char p : row) in += p == '1', out += p == '2';
    EXPECT_GT(in, 500) << "a region of many pixels";
    EXPECT_GT(out, 100) << "the bound leaves pixels out";
  }
}

// Criterion 1 with the default bound 1 around a running mean that only accepted pixels move: the
// pixel left of the seed passes the test but lies outside the area of interest, so the mean stays
// at the seed's 0 and the pixel right of it (distance 0.9 squared) joins.
TEST_F(GrowTest, OnlyAcceptedPixelsMoveTheMean) {
  const std::string image = Image("row", 3, 1, {[](int32_t c, int32_t) { return c == 0 ? 0.9 : (c == 1 ? 0 : -0.9); }});
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  Eaoi_AoiObject *square = Square(0.6, -10, 20);
  ErrorSlot err;
  ASSERT_EQ(0, eaoi_AddAoiObject(area, square, &err)) << Chain(err);
  eaoi_AoiObjectDelete(square, nullptr);
  Options options(esed_OptionsCreate());
  options->aoi = area;
  const int32_t seed[2] = {1, 0};
  EXPECT_EQ((std::vector<std::string>{"211"}), Grow(image, seed, *options, err));
  EXPECT_FALSE(err) << Chain(err);
  const int32_t outside[2] = {0, 0};
  EXPECT_TRUE(Grow(image, outside, *options, err).empty());
  EXPECT_NE(std::string::npos, Chain(err).find("Seed outside AOI")) << Chain(err);
  eaoi_AreaOfInterestDelete(area, nullptr);
  eaoi_RenderHistoryClear(nullptr);
}

// An accepted pixel moves the running means by its share of the pixels counted: the count stops
// at the largest 32-bit count (it overflowed there), and one below 0 counts no pixel (the means
// went to infinity).
TEST(GrowMeans, AnAcceptedPixelMovesTheMeansByItsShare) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const struct {
    int32_t count, countAfter;
    double meanAfter; // of the mean 1 given the value 3
  } cases[] = {{0, 1, 3.0},
               {1, 2, 2.0},
               {-1, 1, 3.0},
               {std::numeric_limits<int32_t>::min(), 1, 3.0},
               {kMax - 1, kMax, 1.0 + 2.0 / kMax},
               {kMax, kMax, 1.0 + 2.0 / kMax}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    double means[1] = {1.0};
    const double values[1] = {3.0};
    Esed_DistanceStats stats{1, nullptr, c.count, means, 100.0, 1, nullptr};
    ErrorSlot err;
    EXPECT_EQ(esed_DistanceThresh(values, &stats, &err), 1);
    EXPECT_EQ(stats.count, c.countAfter);
    EXPECT_DOUBLE_EQ(means[0], c.meanAfter);
  }
}

TEST_F(GrowTest, PolygonAndAnnotationForms) {
  Eprj_MapInfo *map = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(map, 100, 200, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 150, 150, nullptr);
  eprj_MapInfoPixelSizeSet(map, 10, 10, nullptr);
  const std::string image =
      Image("map", 6, 6, {[](int32_t c, int32_t r) { return c >= 1 && c <= 3 && r >= 1 && r <= 2 ? 7.0 : 0.0; }}, map);
  eprj_MapInfoFree(&map);
  Options options(esed_OptionsCreate());
  options->criterion = ESED_EQUAL_TO_SEED;
  const int32_t seed[2] = {2, 1};
  const std::string work = dir_ / "work";
  ErrorSlot err;
  lower::CoordBlockPtr polygon(esed_RegionGrowPolygonWithOptions(image.c_str(), work.c_str(), seed,
                                                                 options.get(), EGDA_TYPE_U8, EGDA_TYPE_F64,
                                                                 nullptr, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(polygon) << Chain(err);
  // The outline 0.125 inside the pixel edges of columns 1 to 3, rows 1 and 2, in map coordinates.
  const std::vector<std::pair<double, double>> pixels = {{1, 0.625}, {3, 0.625}, {3.375, 1}, {3.375, 2},
                                                         {3, 2.375}, {1, 2.375}, {0.625, 2}, {0.625, 1}};
  ASSERT_EQ(1, polygon->count);
  lower::PointView points(*polygon->parts[0]);
  ASSERT_EQ(int32_t(pixels.size()), points.n);
  for (int32_t j = 0; j < points.n; ++j) {
    EXPECT_DOUBLE_EQ(100 + 10 * pixels[size_t(j)].first, points.X(j));
    EXPECT_DOUBLE_EQ(200 - 10 * pixels[size_t(j)].second, points.Y(j));
  }
  // The temporary form leaves no file behind.
  TempDir scratch("esed_tmp");
  const char *was = efio_DirectorySetTemporary(scratch.str().c_str());
  lower::CoordBlockPtr again(esed_RegionGrowPolygonWithOptionsTempRaster(image.c_str(), seed, options.get(),
                                                                         EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr,
                                                                         nullptr, nullptr, nullptr, &err));
  efio_DirectorySetTemporary(was);
  ASSERT_TRUE(again) << Chain(err);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.str()));
  // The annotation form: one polygon "Polygon" in the unfilled style.
  const std::string layerName = dir_ / "region.ovr";
  esed_RegionGrowToAntLayerWithOptions(image.c_str(), work.c_str(), layerName.c_str(), seed, options.get(),
                                       EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  Eant_Layer *layer = eant_LayerOpen(toolkit_, nullptr, layerName.c_str(), "r", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  const Eant_Element *e = layer->antInfo->elements;
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(nullptr, e->next);
  EXPECT_EQ(EANT_POLYGON, e->elmType);
  EXPECT_STREQ("Polygon", e->name.data);
  const Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(
      layer->antInfo->styleLib, static_cast<const Eant_Polygon *>(e->info)->fillStyle, &err);
  ASSERT_NE(nullptr, fill) << Chain(err);
  EXPECT_STREQ("Unfilled thin", fill->styleName.data);
  eant_LayerClose(layer, &err);
}

// The annotation form on several threads at once, each its own image and layer: every grow
// writes its layer (each had started the annotation package afresh, freeing the data the other
// threads' grows were writing with).
TEST_F(GrowTest, AnnotationFormsOnSeveralThreadsAtOnceEachWriteTheirLayer) {
  constexpr int kThreads = 3, kGrows = 20;
  std::vector<std::string> images;
  for (int t = 0; t < kThreads; ++t)
    images.push_back(Image(("map" + std::to_string(t)).c_str(), 6, 6,
                           {[](int32_t c, int32_t r) { return c >= 1 && c <= 3 && r >= 1 && r <= 2 ? 7.0 : 0.0; }}));
  Options options(esed_OptionsCreate());
  options->criterion = ESED_EQUAL_TO_SEED;
  std::vector<std::string> failures;
  std::mutex counted;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const int32_t seed[2] = {2, 1};
      const std::string work = dir_ / ("work" + std::to_string(t));
      for (int k = 0; k < kGrows; ++k) {
        const std::string layer = dir_ / ("region" + std::to_string(t) + "_" + std::to_string(k) + ".ovr");
        ErrorSlot err;
        esed_RegionGrowToAntLayerWithOptions(images[size_t(t)].c_str(), work.c_str(), layer.c_str(), seed,
                                             options.get(), EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, &err);
        if (err) {
          const std::lock_guard<std::mutex> lock(counted);
          failures.push_back(Chain(err));
        }
      }
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// The annotation form writes its layer only once everything is made: a call that fails at any
// step (memory running out, step by step) leaves no layer behind.
TEST_F(GrowTest, AFailedAnnotationFormLeavesNoLayer) {
  Eprj_MapInfo *map = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(map, 100, 200, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 150, 150, nullptr);
  eprj_MapInfoPixelSizeSet(map, 10, 10, nullptr);
  const std::string image =
      Image("map", 6, 6, {[](int32_t c, int32_t r) { return c >= 1 && c <= 3 && r >= 1 && r <= 2 ? 7.0 : 0.0; }}, map);
  eprj_MapInfoFree(&map);
  Options options(esed_OptionsCreate());
  options->criterion = ESED_EQUAL_TO_SEED;
  const int32_t seed[2] = {2, 1};
  const std::string work = dir_ / "work", layerName = dir_ / "failed.ovr";
  taviron::testing::SweepOptions sweep;
  sweep.operatorNew = false;
  sweep.steadyHeap = false; // the toolkit and the package are started once for the process
  sweep.limit = 20000;
  sweep.finish = [&] {
    std::error_code ignored;
    std::filesystem::remove(layerName, ignored);
    std::filesystem::remove(work, ignored);
  };
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        esed_RegionGrowToAntLayerWithOptions(image.c_str(), work.c_str(), layerName.c_str(), seed, options.get(),
                                             EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, err);
        if (*err) {
          EXPECT_FALSE(std::filesystem::exists(layerName)) << Chain(*err);
        }
        return !*err;
      },
      sweep);
  EXPECT_GT(counts.heap, 10);
}

} // namespace

namespace {

// The walk as a plain model: breadth first from the seed, each region pixel examining its
// untested neighbours in order, the criterion, the limits and all-or-nothing applied as the
// growing does; the region as rows of '0', '1', '2' over an output of width x height (values
// outside the bands read as 0).
struct ModelRun {
  int32_t width, height;
  std::vector<Band> bands;
  bool eight, update, allOrNothing;
  int32_t criterion;
  double threshold;
  int32_t areaLimit, distanceLimit; // negative: none
};
std::vector<std::string> ModelWalk(const ModelRun &m, int32_t bandWidth, int32_t bandHeight, const int32_t seed[2]) {
  const std::vector<std::array<int32_t, 2>> steps =
      m.eight ? std::vector<std::array<int32_t, 2>>{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}
              : std::vector<std::array<int32_t, 2>>{{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  const size_t n = m.bands.size();
  const auto values = [&](int32_t x, int32_t y) {
    std::vector<double> v(n, 0.0);
    if (x < bandWidth && y < bandHeight)
      for (size_t i = 0; i < n; ++i) v[i] = m.bands[i](x, y);
    return v;
  };
  const std::vector<double> seedValues = values(seed[0], seed[1]);
  std::vector<double> means = seedValues;
  int32_t meanCount = 0;
  const auto passes = [&](const std::vector<double> &v) {
    switch (m.criterion) {
    case ESED_EQUAL_TO_SEED: return v[0] == seedValues[0];
    case ESED_SPECTRAL_DISTANCE: {
      double sum = 0;
      for (size_t i = 0; i < n; ++i) {
        sum += (means[i] - v[i]) * (means[i] - v[i]);
        if (sum > m.threshold) return false;
      }
      return true;
    }
    case ESED_BAND_RANGE: return v == seedValues;
    case ESED_BELOW_THRESHOLD: return v[0] <= m.threshold;
    default: return v[0] >= m.threshold;
    }
  };
  std::vector<std::string> rows(size_t(m.height), std::string(size_t(m.width), '0'));
  std::vector<std::array<int32_t, 2>> queue{{seed[0], seed[1]}};
  rows[size_t(seed[1])][size_t(seed[0])] = '1';
  int64_t count = 1;
  bool stop = false;
  for (size_t entry = 0; entry < queue.size() && !stop; ++entry) {
    const auto [x, y] = queue[entry];
    std::vector<int> state(steps.size(), 0); // 0 skipped, 1 off the layer, 2 failed, 3 accepted
    for (size_t k = 0; k < steps.size(); ++k) {
      const int32_t nx = x + steps[k][0], ny = y + steps[k][1];
      const bool inside = nx >= 0 && ny >= 0 && nx < m.width && ny < m.height;
      if (inside && rows[size_t(ny)][size_t(nx)] != '0') continue;
      state[k] = 1;
      if (!inside) continue;
      state[k] = 2;
      const std::vector<double> v = values(nx, ny);
      const int64_t dx = seed[0] - nx, dy = seed[1] - ny;
      if (passes(v) && (m.distanceLimit < 0 || dx * dx + dy * dy <= m.distanceLimit)) {
        state[k] = 3;
        if (m.criterion == ESED_SPECTRAL_DISTANCE && m.update) {
          ++meanCount;
          for (size_t i = 0; i < n; ++i) means[i] += (v[i] - means[i]) / meanCount;
        }
      }
    }
    const bool none = std::none_of(state.begin(), state.end(), [](int s) { return s == 1 || s == 2; });
    if (!m.allOrNothing || none) {
      for (size_t k = 0; k < steps.size(); ++k) {
        const int32_t nx = x + steps[k][0], ny = y + steps[k][1];
        if (state[k] == 2) rows[size_t(ny)][size_t(nx)] = '2';
        if (state[k] != 3 || stop) continue;
        queue.push_back({nx, ny});
        if (m.areaLimit >= 0 && count >= m.areaLimit) {
          stop = true;
          continue;
        }
        ++count;
        rows[size_t(ny)][size_t(nx)] = '1';
      }
    } else if (entry > 0) {
      rows[size_t(y)][size_t(x)] = '2';
      --count;
    }
  }
  return rows;
}

} // namespace

// Random images of few values, so that regions wind and touch the borders: every criterion with
// four and eight neighbours, the running mean on and off, all or nothing, the area and distance
// limits, seeds on edges and corners, and an output larger than the image (its extra pixels read
// as 0), each against the plain model.
TEST_F(GrowTest, RandomImagesGrowAsThePlainWalk) {
  constexpr int32_t kWidth = 90, kHeight = 70;
  uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  std::vector<std::vector<double>> planes(3, std::vector<double>(size_t(kWidth) * kHeight));
  for (auto &plane : planes)
    for (double &v : plane) v = double(next() % 100 < 70 ? 1 : next() % 3);
  // The second band varies finely, so that the running mean wanders.
  for (double &v : planes[1]) v += double(next() % 8) / 16;
  // Seeds on the common value, so that every region has room to grow.
  for (const auto &[c, r] : {std::array<int32_t, 2>{45, 35}, {0, 0}, {89, 69}, {89, 0}, {10, 69}, {30, 30}, {0, 35}, {89, 35}, {0, 69}}) {
    const size_t at = size_t(r) * kWidth + size_t(c);
    planes[0][at] = planes[2][at] = 1, planes[1][at] = 1.25;
  }
  std::vector<Band> bands;
  for (const auto &plane : planes)
    bands.push_back([&plane](int32_t c, int32_t r) { return plane[size_t(r) * kWidth + size_t(c)]; });
  const std::string one = Image("random1", kWidth, kHeight, {bands[0]});
  const std::string three = Image("random3", kWidth, kHeight, bands);
  // The first band again, in a layer of bytes.
  const std::string bytes = Image("random_bytes", kWidth, kHeight, {bands[0]}, nullptr, EGDA_TYPE_U8);
  struct Case {
    bool threeBands, eight, update, allOrNothing;
    int32_t criterion;
    double threshold;
    int32_t areaLimit, distanceLimit;
    int32_t seed[2];
    bool larger, bytes = false;
  } cases[] = {
      {false, false, true, false, ESED_EQUAL_TO_SEED, 1, -1, -1, {45, 35}, false},
      {false, true, true, false, ESED_EQUAL_TO_SEED, 1, -1, -1, {0, 0}, false},
      {true, false, true, false, ESED_EQUAL_TO_SEED, 1, -1, -1, {89, 69}, true},
      {true, true, true, false, ESED_SPECTRAL_DISTANCE, 1.5, -1, -1, {45, 35}, false},
      {true, false, true, false, ESED_SPECTRAL_DISTANCE, 1.5, -1, -1, {89, 0}, false},
      {false, false, true, false, ESED_SPECTRAL_DISTANCE, 1.1, -1, -1, {45, 35}, true},
      {true, false, false, false, ESED_SPECTRAL_DISTANCE, 1.2, -1, -1, {10, 69}, false},
      {false, true, false, false, ESED_SPECTRAL_DISTANCE, 0.5, -1, -1, {45, 35}, true},
      {false, true, true, false, ESED_BAND_RANGE, 1, -1, -1, {30, 30}, false},
      {false, false, true, false, ESED_BELOW_THRESHOLD, 1, -1, -1, {0, 35}, false},
      {false, true, true, false, ESED_ABOVE_THRESHOLD, 1, -1, -1, {89, 35}, true},
      {false, false, true, true, ESED_EQUAL_TO_SEED, 1, -1, -1, {45, 35}, false},
      {true, true, true, true, ESED_SPECTRAL_DISTANCE, 3, -1, -1, {45, 35}, false},
      {false, false, true, false, ESED_EQUAL_TO_SEED, 1, 300, -1, {45, 35}, false},
      {false, true, true, false, ESED_EQUAL_TO_SEED, 1, 1000, -1, {45, 35}, false},
      {true, false, true, false, ESED_SPECTRAL_DISTANCE, 1.5, 900, -1, {45, 35}, true},
      {true, true, true, false, ESED_SPECTRAL_DISTANCE, 1.5, 250, -1, {0, 69}, false},
      {false, true, true, false, ESED_EQUAL_TO_SEED, 1, -1, 200, {45, 35}, false},
      {false, false, true, false, ESED_BELOW_THRESHOLD, 1, -1, 90, {0, 0}, true},
      {false, false, true, false, ESED_EQUAL_TO_SEED, 1, -1, -1, {45, 35}, true, true},
      {false, true, true, false, ESED_SPECTRAL_DISTANCE, 0.8, -1, -1, {89, 0}, false, true},
      {false, false, false, false, ESED_SPECTRAL_DISTANCE, 1, -1, 150, {45, 35}, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.threeBands ? "3 bands" : "1 band") << (c.eight ? ", 8" : ", 4")
                                    << " neighbours, criterion " << c.criterion << ", update " << c.update
                                    << ", all or nothing " << c.allOrNothing << ", area " << c.areaLimit
                                    << ", distance " << c.distanceLimit << ", seed " << c.seed[0] << ", "
                                    << c.seed[1] << (c.larger ? ", larger output" : "") << (c.bytes ? ", bytes" : ""));
    ModelRun m{c.larger ? kWidth + 7 : kWidth,
               c.larger ? kHeight + 5 : kHeight,
               c.threeBands ? bands : std::vector<Band>{bands[0]},
               c.eight,
               c.update,
               c.allOrNothing,
               c.criterion,
               c.threshold,
               c.areaLimit,
               c.distanceLimit};
    Options options(esed_OptionsCreate());
    options->neighbourhood = c.eight;
    options->criterion = c.criterion;
    options->threshold = c.threshold;
    options->updateMean = c.update;
    options->allOrNothing = c.allOrNothing;
    int32_t area = c.areaLimit, distance = c.distanceLimit;
    options->areaLimit = c.areaLimit >= 0 ? &area : nullptr;
    options->distanceLimit = c.distanceLimit >= 0 ? &distance : nullptr;
    const std::string output = dir_ / ("random_region" + std::to_string(++runs_));
    const int32_t size[2] = {m.width, m.height};
    ErrorSlot err;
    Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions((c.bytes ? bytes : c.threeBands ? three : one).c_str(), output.c_str(),
                                                              c.seed, options.get(), EGDA_TYPE_U8, EGDA_TYPE_F64,
                                                              size, nullptr, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    lower::MatrixPtr rect(eimg_PixelRectCreate(m.width, m.height, EGDA_TYPE_U8, nullptr));
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, m.width, m.height, rect.get(), &err)) << Chain(err);
    eimg_LayerClose(layer, &err);
    std::vector<std::string> rows;
    int64_t in = 0;
    for (int32_t r = 0; r < m.height; ++r) {
      rows.emplace_back();
      for (int32_t col = 0; col < m.width; ++col) {
        rows.back() += char('0' + lower::At<uint8_t>(*rect, r, col));
        in += rows.back().back() == '1';
      }
    }
    EXPECT_EQ(ModelWalk(m, kWidth, kHeight, c.seed), rows);
    EXPECT_GT(in, c.allOrNothing ? 1 : 20) << "a region of some size";
  }
}

// A walk far longer than its front, under the running mean (one band and two) and all or
// nothing: every pixel of a uniform image but a ring of another value joins, the ring is left
// out and the pixels beyond it stay untested.
TEST_F(GrowTest, LongWalksReachEveryPixel) {
  constexpr int32_t kSide = 140;
  const Band ring = [](int32_t c, int32_t r) {
    const int32_t d = std::max(std::abs(c - 70), std::abs(r - 70));
    return d == 60 ? 9.0 : 5.0;
  };
  const std::string one = Image("long1", kSide, kSide, {ring});
  const std::string two = Image("long2", kSide, kSide, {ring, Uniform(3)});
  for (const std::string *image : {&one, &two})
    for (int32_t eight : {0, 1}) {
      // Four neighbours never reach the ring's corners.
      std::vector<std::string> expected;
      for (int32_t r = 0; r < kSide; ++r) {
        expected.emplace_back();
        for (int32_t c = 0; c < kSide; ++c) {
          const int32_t d = std::max(std::abs(c - 70), std::abs(r - 70));
          const bool corner = std::abs(c - 70) == 60 && std::abs(r - 70) == 60;
          expected.back() += d < 60 ? '1' : d == 60 && (eight || !corner) ? '2' : '0';
        }
      }
      SCOPED_TRACE(testing::Message() << (image == &one ? "one band" : "two bands") << ", eight " << eight);
      Options options(esed_OptionsCreate());
      options->neighbourhood = eight;
      const int32_t seed[2] = {70, 70};
      ErrorSlot err;
      EXPECT_EQ(expected, Grow(*image, seed, *options, err)) << Chain(err);
    }
}

// Under the running mean, a uniform image in which the mean first moves far from the seed, at a
// patch of another value that passes (or only once the walk has turned round a wall of values
// that fail): the region is the walk's, in layers of f64 and of bytes, one band and two, four
// and eight neighbours, and with a distance limit that keeps the patch out.
TEST_F(GrowTest, TheRunningMeanMovingLateGrowsAsThePlainWalk) {
  constexpr int32_t kWidth = 120, kHeight = 90;
  // 50 everywhere; a wall of 90 across most of the rows; a patch of 51 beyond it.
  const Band scene = [](int32_t c, int32_t r) {
    if (c == 60 && r > 5) return 90.0;
    if (c >= 95 && c < 105 && r >= 70 && r < 80) return 51.0;
    return 50.0;
  };
  const Band near = [](int32_t c, int32_t r) { return c == 30 && r == 40 ? 51.0 : 50.0; };
  const std::string wall = Image("late_wall", kWidth, kHeight, {scene});
  const std::string wallBytes = Image("late_wall_bytes", kWidth, kHeight, {scene}, nullptr, EGDA_TYPE_U8);
  const std::string two = Image("late_two", kWidth, kHeight, {scene, Uniform(3)});
  const std::string close = Image("late_near_bytes", kWidth, kHeight, {near}, nullptr, EGDA_TYPE_U8);
  struct Case {
    const std::string *image;
    std::vector<Band> bands;
    int32_t distanceLimit;
  } cases[] = {{&wall, {scene}, -1},
               {&wallBytes, {scene}, -1},
               {&two, {scene, Uniform(3)}, -1},
               {&close, {near}, -1},
               {&wallBytes, {scene}, 40 * 40}};
  const int32_t seed[2] = {20, 40};
  for (const Case &c : cases)
    for (int32_t eight : {0, 1}) {
      SCOPED_TRACE(testing::Message() << *c.image << ", eight " << eight << ", distance " << c.distanceLimit);
      const ModelRun m{kWidth, kHeight, c.bands, eight != 0, true, false, ESED_SPECTRAL_DISTANCE, 1.5, -1,
                       c.distanceLimit};
      Options options(esed_OptionsCreate());
      options->neighbourhood = eight;
      options->threshold = 1.5;
      int32_t distance = c.distanceLimit;
      options->distanceLimit = c.distanceLimit >= 0 ? &distance : nullptr;
      ErrorSlot err;
      const std::vector<std::string> rows = Grow(*c.image, seed, *options, err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(ModelWalk(m, kWidth, kHeight, seed), rows);
    }
}
