// How a layer's pixels are kept in its file: new layers of at least a tile keep their blocks
// together in tiles, layers of files written in blocks keep reading (and writing) in blocks, and
// both read back the same pixels whatever the window, the type it is read in or the cache holds.
#include "eimg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "egda_pixel.h"
#include "ehfa.h"
#include "hfa_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::lower::testing::Get;
using taviron::lower::testing::Set;
using taviron::lower::testing::Sql;
using taviron::testing::ErrorSlot;
namespace lw = taviron::lower;

// The first column of the first row a query gives, as an integer (-1 without a row or on failure).
int64_t SqlNumber(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  int64_t value = -1;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}


// A value every pixel type holds exactly, different from pixel to pixel; `generation` changes it.
std::complex<double> Pattern(int32_t type, int32_t x, int32_t y, int32_t generation = 0) {
  const int32_t mod = type == EGDA_TYPE_U4 ? 16 : 97;
  double v = (x * 7 + y * 13 + generation * 5) % mod;
  if (type >= EGDA_TYPE_F32) v += 0.25;
  if (type >= EGDA_TYPE_C64) return {v, -v / 2};
  return {v, 0};
}

class EimgTilesTest : public taviron::testing::FolderTest {
protected:
  static void SetUpTestSuite() {
    // The layer's design (kept for the process) is made on first use: make it before counting.
    const taviron::testing::TempDir warm("eimg_tiles_warm");
    eimg_LayerClose(eimg_LayerCreate((warm / "w.img(:Layer_1)").c_str(), 0, 3, 1, 1, nullptr, nullptr, 0), nullptr);
  }
  std::string Layer(const std::string &file, int n) const { return Path(file) + "(:Layer_" + std::to_string(n) + ")"; }

  // Pixels of the window that differ from the pattern (boundary 0 outside the layer).
  static int64_t Wrong(const Egda_BaseData *rect, int32_t layerType, int32_t x0, int32_t y0, int32_t w, int32_t h,
                       int32_t width, int32_t height, int32_t generation = 0) {
    int64_t wrong = 0;
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        const int32_t x = x0 + c, y = y0 + r;
        const bool inside = x >= 0 && y >= 0 && x < width && y < height;
        std::complex<double> expected = inside ? Pattern(layerType, x, y, generation) : 0.0;
        if (rect->pixelType < EGDA_TYPE_C64) expected = expected.real();
        wrong += Get(rect, r, c) != expected;
      }
    return wrong;
  }

  // Reads the layer by windows of w x h from (x0, y0) on, in the rectangle's type, and counts the
  // pixels that differ from the pattern.
  static int64_t ReadWrong(Eimg_Layer *layer, int32_t type, int32_t x0, int32_t y0, int32_t w, int32_t h,
                           int32_t generation = 0) {
    Egda_BaseData *rect = eimg_PixelRectCreate(w, h, type, nullptr);
    int64_t wrong = 0;
    for (int32_t y = y0; y < layer->height; y += h)
      for (int32_t x = x0; x < layer->width; x += w) {
        ErrorSlot err;
        if (eimg_LayerRead(layer, x, y, w, h, rect, &err) != 0) {
          ADD_FAILURE() << err.Message();
          ++wrong;
          continue;
        }
        wrong += Wrong(rect, layer->pixelType, x, y, w, h, layer->width, layer->height, generation);
      }
    eimg_PixelRectDelete(rect, nullptr);
    return wrong;
  }

  // Writes the pattern over the layer by windows of w x h, from a rectangle of the layer's type or
  // from the one given (at least w x h).
  static void WriteAll(Eimg_Layer *layer, int32_t w, int32_t h, int32_t generation = 0,
                       Egda_BaseData *given = nullptr) {
    Egda_BaseData *rect = given ? given : eimg_PixelRectCreate(w, h, layer->pixelType, nullptr);
    for (int32_t y = 0; y < layer->height; y += h)
      for (int32_t x = 0; x < layer->width; x += w) {
        for (int32_t r = 0; r < h; ++r)
          for (int32_t c = 0; c < w; ++c) Set(rect, r, c, Pattern(layer->pixelType, x + c, y + r, generation));
        ErrorSlot err;
        ASSERT_EQ(0, eimg_LayerWrite(layer, x, y, w, h, rect, &err)) << err.Message();
      }
    if (!given) eimg_PixelRectDelete(rect, nullptr);
  }
};

// A file written before tiles (two layers in blocks of 64 and 128 pixels, one of them larger
// than a tile) reads the same pixels in every kind of window, takes new pixels in its blocks, and
// stays a file of blocks.
TEST_F(EimgTilesTest, LayersWrittenInBlocksBeforeTilesReadTheSame) {
  const std::string file = Path("blocks.img");
  {
    std::ifstream in(std::string(TAVIRON_TEST_DATA_DIR) + "/layers_before_tiles.img", std::ios::binary);
    std::ofstream(file, std::ios::binary) << in.rdbuf();
  }
  const int64_t blocks = SqlNumber(file, "SELECT count(*) FROM block");
  ASSERT_EQ(9 * 9 + 1, blocks);
  struct Expect {
    int32_t type, width, height, block;
  } expected[] = {{EGDA_TYPE_U8, 530, 520, 64}, {EGDA_TYPE_F32, 70, 60, 128}};
  for (int pass = 0; pass < 2; ++pass)
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(testing::Message() << "layer " << n << ", pass " << pass);
      const Expect &e = expected[n - 1];
      ErrorSlot err;
      Eimg_Layer *layer = eimg_LayerOpen(Layer("blocks.img", n).c_str(), nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      EXPECT_EQ(e.type, layer->pixelType);
      EXPECT_EQ(e.width, layer->width);
      EXPECT_EQ(e.block, layer->blockWidth);
      const int32_t generation = pass;
      EXPECT_EQ(0, ReadWrong(layer, e.type, 0, 0, 512, 512, generation));
      EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_F64, -3, -5, 97, 61, generation));
      EXPECT_EQ(0, ReadWrong(layer, e.type, 0, 0, e.width, e.height, generation));
      if (pass == 0) WriteAll(layer, 100, 90, 1);
      eimg_LayerClose(layer, &err);
      EXPECT_FALSE(err) << err.Message();
    }
  EXPECT_EQ(blocks, SqlNumber(file, "SELECT count(*) FROM block"));
  EXPECT_EQ(-1, SqlNumber(file, "SELECT count(*) FROM tile")); // no such table: still a file of blocks
}

struct TileCase {
  int32_t type, width, height, block;
  int32_t tiles;           // stored tiles, or 0: kept in blocks
  int32_t blockHeight = 0; // 0: square blocks
};

// New layers keep their pixels in tiles when they are as large as a tile (edge tiles cut to the
// layer), in blocks otherwise, and read back through aligned windows (straight from the file),
// windows across tiles (through the cache), another pixel type and after a second flush that
// replaces stored tiles.
TEST_F(EimgTilesTest, NewLayersReadBackWhateverTheirTiles) {
  const TileCase cases[] = {
      {EGDA_TYPE_U8, 1100, 600, 128, 3 * 2},  {EGDA_TYPE_F32, 530, 515, 64, 2 * 2},
      {EGDA_TYPE_U4, 600, 520, 128, 2 * 2},   {EGDA_TYPE_C64, 512, 512, 128, 1},
      {EGDA_TYPE_S16, 700, 300, 128, 0},      {EGDA_TYPE_U8, 2000, 40, 4, 0},
      {EGDA_TYPE_C128, 2560, 512, 2560, 1, 64}, // one tile of 20 MiB: more than a block may hold
  };
  int n = 0;
  for (const TileCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.width << " x " << c.height);
    const std::string name = Layer("tiles.img", ++n);
    ErrorSlot err;
    const int32_t blockHeight = c.blockHeight ? c.blockHeight : c.block;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, c.type, c.width, c.height, nullptr, &err, 2, c.block,
                                         blockHeight, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(c.block, layer->blockWidth);
    WriteAll(layer, 512, 512);
    EXPECT_EQ(0, ReadWrong(layer, c.type, 0, 0, 512, 512)); // from the cache before the flush
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    const std::string id = "(SELECT id FROM entry WHERE name = 'Layer_" + std::to_string(n) + "')";
    if (c.tiles) {
      EXPECT_EQ(c.tiles, SqlNumber(Path("tiles.img"), "SELECT count(*) FROM tile WHERE id / 4294967296 = " + id));
      EXPECT_EQ(0, SqlNumber(Path("tiles.img"), "SELECT count(*) FROM block WHERE entry = " + id));
    } else {
      EXPECT_EQ(0, SqlNumber(Path("tiles.img"), "SELECT count(*) FROM tiling WHERE entry = " + id));
    }
    for (int32_t generation : {0, 1}) {
      layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      EXPECT_EQ(c.block, layer->blockWidth);
      EXPECT_EQ(0, ReadWrong(layer, c.type, 0, 0, 512, 512, generation));
      EXPECT_EQ(0, ReadWrong(layer, c.type, 0, 0, c.width, c.height, generation));
      EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_C128, -7, -3, 300, 200, generation));
      EXPECT_EQ(0, ReadWrong(layer, c.type, 5, 9, c.block, blockHeight, generation));
      if (generation == 0) {
        // Tiles written whole and tiles written in part, flushed twice.
        WriteAll(layer, 256, 256, 1);
        ASSERT_EQ(0, eimg_LayerRasterFlush(layer, 0, &err)) << err.Message();
        WriteAll(layer, 100, 70, 1);
      }
      eimg_LayerClose(layer, &err);
      EXPECT_FALSE(err) << err.Message();
    }
  }
}

// Windows that cover whole rows of tiles (the layer's edge tiles among them, and rows in the middle
// of a tile) store the same pixels from every shape of rectangle: packed, with rows longer than
// the window, stored column by column, or of another pixel type.
TEST_F(EimgTilesTest, WholeTileRowsStoreThePixelsOfEveryRectangle) {
  struct Case {
    int32_t layerType, rectType, objectType;
    int32_t columns, rows; // of the rectangle
    int32_t w, h;          // of the windows
  } const cases[] = {
      {EGDA_TYPE_U8, EGDA_TYPE_U8, EGDA_RASTER, 512, 512, 512, 512},
      {EGDA_TYPE_U8, EGDA_TYPE_U8, EGDA_RASTER, 512, 130, 512, 130},
      {EGDA_TYPE_U8, EGDA_TYPE_U8, EGDA_RASTER, 1100, 130, 1100, 130},
      {EGDA_TYPE_U8, EGDA_TYPE_U8, EGDA_RASTER, 600, 512, 512, 512},
      {EGDA_TYPE_U8, EGDA_TYPE_U8, EGDA_MATRIX, 512, 512, 512, 512},
      {EGDA_TYPE_F64, EGDA_TYPE_F32, EGDA_RASTER, 512, 130, 512, 130},
      {EGDA_TYPE_U4, EGDA_TYPE_U4, EGDA_RASTER, 512, 77, 512, 77},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    const std::string name = Layer("rows.img", ++n);
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, c.layerType, 1100, 700, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *rect = egda_BaseDataCreate(c.rows, c.columns, c.rectType, c.objectType, nullptr, nullptr);
    ASSERT_NE(nullptr, rect);
    WriteAll(layer, c.w, c.h, 0, rect);
    egda_BaseDataDelete(rect, nullptr);
    EXPECT_EQ(0, ReadWrong(layer, c.layerType, 0, 0, 512, 512)); // from the cache
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(0, ReadWrong(layer, c.layerType, 0, 0, 1100, 700));
    eimg_LayerClose(layer, nullptr);
  }
}

// Pixels never written read as zeros in a tiled layer, and a layer made again over a tiled one
// leaves nothing of the old tiles.
TEST_F(EimgTilesTest, UnwrittenTilesReadAsZerosAndReplacedLayersLeaveNoTiles) {
  const std::string name = Layer("zeros.img", 1);
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 1024, 1024, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  Egda_BaseData *rect = eimg_PixelRectCreate(512, 512, EGDA_TYPE_U8, nullptr);
  std::memset(rect->data, 9, 512 * 512);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 512, 0, 512, 512, rect, &err)) << err.Message();
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(1, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tile"));
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  for (int32_t x : {0, 512}) {
    std::memset(rect->data, 1, 512 * 512);
    ASSERT_EQ(0, eimg_LayerRead(layer, x, 512, 512, 512, rect, &err)) << err.Message();
    EXPECT_EQ(0, rect->data[0] + rect->data[512 * 512 - 1]);
    ASSERT_EQ(0, eimg_LayerRead(layer, x, 0, 512, 512, rect, &err)) << err.Message();
    EXPECT_EQ(x ? 9 : 0, rect->data[777]);
  }
  eimg_LayerClose(layer, &err);
  // Made again, smaller than a tile: in blocks, the old tiles and tiling gone with the flush.
  layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 300, 300, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  EXPECT_EQ(1, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tile"));
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 300, 300, rect, &err)) << err.Message();
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(0, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tile"));
  EXPECT_EQ(0, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tiling"));
  EXPECT_EQ(9, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM block"));
  // A tiled layer deleted with its node takes its tiles along.
  layer = eimg_LayerCreate(Layer("zeros.img", 2).c_str(), 1, EGDA_TYPE_U8, 1024, 1024, nullptr, &err, 0);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 512, 512, rect, &err)) << err.Message();
  eimg_LayerClose(layer, &err);
  EXPECT_EQ(1, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tile"));
  Ehfa_File *file = ehfa_FileOpen(Path("zeros.img").c_str(), "r+", nullptr, &err);
  ASSERT_NE(nullptr, file) << err.Message();
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, ":Layer_2", &err)) << err.Message();
  ASSERT_EQ(0, ehfa_EntryDelete(file, &err)) << err.Message();
  ehfa_FileClose(file, &err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(0, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tile"));
  EXPECT_EQ(0, SqlNumber(Path("zeros.img"), "SELECT count(*) FROM tiling"));
  eimg_PixelRectDelete(rect, nullptr);
}

// A tiled layer made again over a tiled one and written: its first commit writes over the old
// tiles of the numbers it writes (whatever their size) and drops the others, so that the new
// layer reads what was written and zeros elsewhere, and the file keeps only its tiles.
TEST_F(EimgTilesTest, LayersMadeAgainOverTiledOnesKeepOnlyTheirOwnTiles) {
  const struct {
    const char *what;
    int32_t type, width, height;
    int32_t x, y, w, h; // the window written
    int64_t tiles;
  } cases[] = {
      {"every tile again", EGDA_TYPE_U8, 1024, 1024, 0, 0, 1024, 1024, 4},
      {"one tile of four", EGDA_TYPE_U8, 1024, 1024, 512, 0, 512, 512, 1},
      {"wider pixels", EGDA_TYPE_U16, 1024, 1024, 0, 512, 600, 512, 2},
      {"another tiling", EGDA_TYPE_U8, 1536, 600, 0, 0, 1536, 600, 6},
      {"nothing written", EGDA_TYPE_U8, 1024, 1024, 0, 0, 0, 0, 0},
  };
  const std::string name = Layer("again.img", 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    Eimg_Layer *old = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 1024, 1024, nullptr, &err, 0);
    ASSERT_NE(nullptr, old) << err.Message();
    WriteAll(old, 512, 512, 9);
    eimg_LayerClose(old, &err);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(4, SqlNumber(Path("again.img"), "SELECT count(*) FROM tile"));
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, c.type, c.width, c.height, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    if (c.w > 0) {
      Egda_BaseData *rect = eimg_PixelRectCreate(c.w, c.h, c.type, nullptr);
      for (int32_t r = 0; r < c.h; ++r)
        for (int32_t col = 0; col < c.w; ++col) Set(rect, r, col, Pattern(c.type, c.x + col, c.y + r, 1));
      ASSERT_EQ(0, eimg_LayerWrite(layer, c.x, c.y, c.w, c.h, rect, &err)) << err.Message();
      eimg_PixelRectDelete(rect, nullptr);
    }
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.tiles, SqlNumber(Path("again.img"), "SELECT count(*) FROM tile"));
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *all = eimg_PixelRectCreate(c.width, c.height, c.type, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, c.width, c.height, all, &err)) << err.Message();
    int64_t wrong = 0;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        const bool written = x >= c.x && y >= c.y && x < c.x + c.w && y < c.y + c.h;
        wrong += Get(all, y, x) != (written ? Pattern(c.type, x, y, 1).real() : 0.0);
      }
    EXPECT_EQ(0, wrong);
    eimg_PixelRectDelete(all, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
}

// A layer of a file whose entry ids were set behind its back, far outside those of layers kept in
// tiles, is made again over itself: the tiles of the file's other layers stay, whichever entry
// the new layer's id would name once multiplied out of the 64-bit row ids.
TEST_F(EimgTilesTest, LayersOfEntryIdsBeyondTheTiledOnesAreMadeAgainWithoutTouchingOtherTiles) {
  const std::string file = Path("ids.img");
  struct Case {
    const char *what;
    int64_t offset; // added to the tiled layer's id to give the other layer's
  } cases[] = {
      {"2^32 above the tiled layer", int64_t{1} << 32},
      {"2^32 below the tiled layer", -(int64_t{1} << 32)},
      {"2^31 above the tiled layer", int64_t{1} << 31},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(file.c_str());
    ErrorSlot err;
    Eimg_Layer *tiled = eimg_LayerCreate(Layer("ids.img", 1).c_str(), 1, EGDA_TYPE_U8, 1024, 1024, nullptr, &err, 0);
    ASSERT_NE(nullptr, tiled) << err.Message();
    WriteAll(tiled, 512, 512);
    eimg_LayerClose(tiled, &err);
    ASSERT_FALSE(err) << err.Message();
    Eimg_Layer *small = eimg_LayerCreate(Layer("ids.img", 2).c_str(), 1, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
    ASSERT_NE(nullptr, small) << err.Message();
    WriteAll(small, 8, 8);
    eimg_LayerClose(small, &err);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(4, SqlNumber(file, "SELECT count(*) FROM tile"));
    const int64_t tiledId = SqlNumber(file, "SELECT id FROM entry WHERE name = 'Layer_1'");
    const int64_t smallId = SqlNumber(file, "SELECT id FROM entry WHERE name = 'Layer_2'");
    const std::string id = std::to_string(tiledId + c.offset), old = std::to_string(smallId);
    Sql(file, ("UPDATE entry SET id = " + id + " WHERE id = " + old + "; UPDATE entry SET parent = " + id +
               " WHERE parent = " + old + "; UPDATE block SET entry = " + id + " WHERE entry = " + old)
                  .c_str());
    small = eimg_LayerCreate(Layer("ids.img", 2).c_str(), 1, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
    ASSERT_NE(nullptr, small) << err.Message();
    WriteAll(small, 8, 8, 1);
    eimg_LayerClose(small, &err);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(4, SqlNumber(file, "SELECT count(*) FROM tile"));
    for (const int n : {1, 2}) {
      Eimg_Layer *layer = eimg_LayerOpen(Layer("ids.img", n).c_str(), nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_U8, 0, 0, layer->width, layer->height, n == 1 ? 0 : 1)) << "Layer_" << n;
      eimg_LayerClose(layer, nullptr);
    }
  }
}

// Damaged tiles and tilings are reported, by the read or by the open, never read short.
TEST_F(EimgTilesTest, DamagedTilesAndTilingsGiveReports) {
  const std::string file = Path("bad.img");
  struct Case {
    const char *what;
    const char *sql;
    bool opens;
  } cases[] = {
      {"short tile", "UPDATE tile SET data = x'0102' WHERE id % 4294967296 = 1", true},
      {"null tile", "UPDATE tile SET data = NULL WHERE id % 4294967296 = 0", true},
      {"text tile", "UPDATE tile SET data = 'text' WHERE id % 4294967296 = 0", true},
      {"tiling of no blocks", "UPDATE tiling SET across = 0", false},
      {"tiles too large", "UPDATE tiling SET across = 100000, down = 100000", false},
  };
  Egda_BaseData *rect = eimg_PixelRectCreate(600, 600, EGDA_TYPE_F32, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(file.c_str());
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(Layer("bad.img", 1).c_str(), 1, EGDA_TYPE_F32, 600, 600, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 600, 600, rect, &err)) << err.Message();
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    Sql(file, c.sql);
    layer = eimg_LayerOpen(Layer("bad.img", 1).c_str(), nullptr, &err, 0);
    if (!c.opens) {
      EXPECT_EQ(nullptr, layer);
      EXPECT_TRUE(err);
      eimg_LayerClose(layer, nullptr);
      continue;
    }
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(-1, eimg_LayerRead(layer, 0, 0, 600, 600, rect, &err));
    EXPECT_TRUE(err);
    eimg_LayerClose(layer, nullptr);
  }
  eimg_PixelRectDelete(rect, nullptr);
}

// A new layer's record reaches the file with the layer's first commit, yet the layer is found by
// name before that: opened again, listed, and seen by another handle of the file, with the
// layers of the file in the order they were made, whichever is flushed first. A layer closed
// without ever being committed leaves no record.
TEST_F(EimgTilesTest, NewLayersAreFoundByNameBeforeTheirFirstCommit) {
  const std::string file = Path("new.img");
  struct Look {
    const char *what;
    std::function<bool(const std::string &name)> finds;
  };
  const Look looks[] = {
      {"opened by name",
       [](const std::string &name) {
         ErrorSlot err;
         Eimg_Layer *again = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
         const bool found = again && again->width == 600 && again->height == 520;
         eimg_LayerClose(again, nullptr);
         return found;
       }},
      {"listed",
       [&](const std::string &name) {
         Estr_StringList *names = eimg_LayerGetNames(file.c_str(), nullptr, nullptr);
         bool found = false;
         for (int32_t i = 0; names && i < names->count; ++i) found = found || name == names->strings[i];
         eimg_LayerNameStackDelete(names, nullptr);
         return found;
       }},
      {"another handle",
       [&](const std::string &name) {
         Ehfa_File *other = ehfa_FileOpen(file.c_str(), "r", nullptr, nullptr);
         const bool found = other && ehfa_EntryPeek(other, EHFA_PATH_PEEK, name.substr(name.find('(') + 1, name.size() - name.find('(') - 2).c_str(), nullptr);
         ehfa_FileClose(other, nullptr);
         return found;
       }},
  };
  for (const Look &look : looks) {
    SCOPED_TRACE(look.what);
    std::remove(file.c_str());
    ErrorSlot err;
    Eimg_Layer *layers[3] = {};
    for (int n = 0; n < 3; ++n) {
      layers[n] = eimg_LayerCreate(Layer("new.img", n + 1).c_str(), 1, EGDA_TYPE_U16, 600, 520, nullptr, &err, 0);
      ASSERT_NE(nullptr, layers[n]) << err.Message();
    }
    WriteAll(layers[1], 200, 130);
    EXPECT_TRUE(look.finds(Layer("new.img", 2)));
    for (int n = 2; n >= 0; --n) {
      eimg_LayerClose(layers[n], &err);
      ASSERT_FALSE(err) << err.Message();
    }
    Estr_StringList *names = eimg_LayerGetNames(file.c_str(), nullptr, &err);
    ASSERT_NE(nullptr, names) << err.Message();
    ASSERT_EQ(3, names->count);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(Layer("new.img", n + 1), names->strings[n]);
    eimg_LayerNameStackDelete(names, nullptr);
    Eimg_Layer *layer = eimg_LayerOpen(Layer("new.img", 2).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_U16, 0, 0, 256, 256));
    eimg_LayerClose(layer, nullptr);
  }
  // Made and written, and the process gone before a commit: the file keeps no record of it.
  std::remove(file.c_str());
  const pid_t child = fork();
  if (child == 0) {
    Eimg_Layer *lost = eimg_LayerCreate(Layer("new.img", 1).c_str(), 1, EGDA_TYPE_U8, 600, 520, nullptr, nullptr, 0);
    if (lost) WriteAll(lost, 300, 260);
    _exit(lost ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, SqlNumber(file, "SELECT count(*) FROM entry WHERE type = 'Eimg_Layer'"));
}

// In a file of small pages a tile is a long chain of pages, read in runs: a layer read again
// after another process rewrote it, on a file this process kept open meanwhile, gives the new
// pixels, whatever window reads them.
TEST_F(EimgTilesTest, TilesOfSmallPagesReadWhatTheFileHoldsNow) {
  const std::string file = Path("small.img");
  ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
  Sql(file, "PRAGMA page_size = 4096; VACUUM");
  ErrorSlot err;
  for (int n = 1; n <= 2; ++n) {
    Eimg_Layer *layer =
        eimg_LayerCreate(Layer("small.img", n).c_str(), 1, EGDA_TYPE_F32, 700, 600, nullptr, &err, 2, 64, 64, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    WriteAll(layer, 350, 300);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  }
  Eimg_Layer *other = eimg_LayerOpen(Layer("small.img", 2).c_str(), nullptr, &err, 0); // keeps the file open
  ASSERT_NE(nullptr, other) << err.Message();
  for (int32_t generation = 0; generation < 3; ++generation) {
    SCOPED_TRACE(generation);
    if (generation > 0) {
      const pid_t child = fork();
      if (child == 0) {
        Eimg_Layer *layer = eimg_LayerOpen(Layer("small.img", 1).c_str(), nullptr, nullptr, 0);
        if (!layer) _exit(1);
        WriteAll(layer, 700, 600, generation);
        _exit(eimg_LayerRasterFlush(layer, 0, nullptr) == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Eimg_Layer *layer = eimg_LayerOpen(Layer("small.img", 1).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_F32, 0, 0, 512, 512, generation));
    EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_F64, 0, 0, 100, 70, generation));
    eimg_LayerClose(layer, nullptr);
  }
  EXPECT_EQ(0, ReadWrong(other, EGDA_TYPE_F32, 0, 0, 512, 512));
  eimg_LayerClose(other, nullptr);
}

// Whether some stored tile's chain of pages is not one run of pages that follow each other.
bool SomeChainIsScattered(const std::string &path) {
  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  bool scattered = false;
  // Overflow pages of a cell are listed as "<cell path>+<n>", in chain order.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT path, pageno FROM dbstat WHERE name = 'tile' AND pagetype = 'overflow' "
                             "ORDER BY path", -1, &stmt, nullptr) == SQLITE_OK) {
    std::string cell;
    int64_t last = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string at = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
      const int64_t page = sqlite3_column_int64(stmt, 1);
      const std::string owner = at.substr(0, at.find('+'));
      if (owner == cell && page != last + 1) scattered = true;
      cell = owner;
      last = page;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return scattered;
}

// Tiles whose chains of small pages are scattered over the file (tiles of several layers written
// in turn, rewritten, a layer deleted and its pages taken by another) read back the pixels each
// holds, whichever pages of the file lie between the pages of a chain.
TEST_F(EimgTilesTest, ScatteredChainsOfSmallPagesReadBackTheirOwnPixels) {
  const std::string file = Path("scattered.img");
  ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
  Sql(file, "PRAGMA page_size = 4096; VACUUM");
  struct Made {
    int32_t type, width, height, block;
  } const made[] = {{EGDA_TYPE_F32, 1030, 520, 64}, {EGDA_TYPE_U8, 600, 1100, 64}, {EGDA_TYPE_S16, 700, 600, 128}};
  ErrorSlot err;
  Eimg_Layer *layers[3] = {};
  for (int n = 0; n < 3; ++n) {
    const Made &m = made[n];
    layers[n] = eimg_LayerCreate(Layer("scattered.img", n + 1).c_str(), 1, m.type, m.width, m.height, nullptr, &err, 2,
                                 m.block, m.block, 0);
    ASSERT_NE(nullptr, layers[n]) << err.Message();
  }
  // In turn, a flush after each round: the layers' tiles take the pages that follow each other.
  for (int32_t generation = 0; generation < 2; ++generation)
    for (int n = 0; n < 3; ++n) {
      WriteAll(layers[n], 512, 512, generation);
      ASSERT_EQ(0, eimg_LayerRasterFlush(layers[n], 0, &err)) << err.Message();
    }
  for (Eimg_Layer *layer : layers) {
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  }
  // The second layer goes; a fourth takes its pages.
  Ehfa_File *hfa = ehfa_FileOpen(file.c_str(), "r+", nullptr, &err);
  ASSERT_NE(nullptr, hfa) << err.Message();
  ASSERT_NE(nullptr, ehfa_EntrySeek(hfa, EHFA_PATH, ":Layer_2", &err)) << err.Message();
  ASSERT_EQ(0, ehfa_EntryDelete(hfa, &err)) << err.Message();
  ehfa_FileClose(hfa, &err);
  ASSERT_FALSE(err) << err.Message();
  Eimg_Layer *fourth = eimg_LayerCreate(Layer("scattered.img", 4).c_str(), 1, EGDA_TYPE_F64, 530, 700, nullptr, &err,
                                        2, 64, 64, 0);
  ASSERT_NE(nullptr, fourth) << err.Message();
  WriteAll(fourth, 300, 200, 3);
  eimg_LayerClose(fourth, &err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(SomeChainIsScattered(file));
  const struct Check {
    int n;
    int32_t generation;
  } checks[] = {{1, 1}, {3, 1}, {4, 3}};
  for (const Check &c : checks) {
    SCOPED_TRACE(testing::Message() << "layer " << c.n);
    Eimg_Layer *layer = eimg_LayerOpen(Layer("scattered.img", c.n).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(0, ReadWrong(layer, layer->pixelType, 0, 0, 512, 512, c.generation));
    EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_F64, -5, 3, 333, 250, c.generation));
    eimg_LayerClose(layer, nullptr);
  }
}

// A layer of small pages whose tiles are written again and again, each time flushed, by a process
// killed at random moments: what the file holds after each kill is the layer as of one flush,
// every pixel of it, never pixels of two flushes nor of none.
TEST_F(EimgTilesTest, RewritesOfSmallPagesKilledAtRandomLeaveOneFlushWhole) {
  constexpr int32_t kWidth = 1024, kHeight = 512, kTrials = 40;
  const std::string file = Path("killed.img");
  const std::string name = Layer("killed.img", 1);
  ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
  Sql(file, "PRAGMA page_size = 4096; VACUUM");
  Egda_BaseData *rect = eimg_PixelRectCreate(kWidth, kHeight, EGDA_TYPE_U8, nullptr);
  const auto write = [&](Eimg_Layer *layer, int32_t value) {
    std::memset(rect->data, value, static_cast<std::size_t>(kWidth) * kHeight);
    return eimg_LayerWrite(layer, 0, 0, kWidth, kHeight, rect, nullptr) == 0 &&
           eimg_LayerRasterFlush(layer, 0, nullptr) == 0;
  };
  {
    ErrorSlot err;
    Eimg_Layer *layer =
        eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kWidth, kHeight, nullptr, &err, 2, 64, 64, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_TRUE(write(layer, 1));
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  }
  std::mt19937 random(41);
  for (int32_t trial = 0; trial < kTrials; ++trial) {
    // Killed while it rewrites the layer, after its first flush.
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
          if (!layer || !write(layer, 2 + trial % 250)) _exit(1);
          messages.Say("ready");
          for (int32_t generation = 1; std::chrono::steady_clock::now() < end; ++generation)
            if (!write(layer, 2 + (trial * 7 + generation) % 250)) _exit(1);
          _exit(0);
        },
        std::chrono::microseconds(random() % 30000));
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, kWidth, kHeight, rect, &err)) << err.Message();
    eimg_LayerClose(layer, nullptr);
    const std::set<uint8_t> values(rect->data, rect->data + int64_t{kWidth} * kHeight);
    ASSERT_EQ(1u, values.size()) << "trial " << trial;
    EXPECT_GE(*values.begin(), 2) << "trial " << trial; // a flush of the killed process, none of zeros
  }
  eimg_PixelRectDelete(rect, nullptr);
}

// A flush whose pages cannot all reach the file (it may not grow past a limit, as on a full disk)
// is reported, with pages of small and of large size, and leaves the file as its last commit:
// the layer flushed before reads back, and the new one is not there.
TEST_F(EimgTilesTest, FlushesThatCannotGrowTheFileAreReportedAndLeaveTheLastCommit) {
  for (const int32_t page : {4096, 65536}) {
    SCOPED_TRACE(page);
    const std::string file = Path("full" + std::to_string(page) + ".img");
    ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
    Sql(file, ("PRAGMA page_size = " + std::to_string(page) + "; VACUUM").c_str());
    {
      ErrorSlot err;
      Eimg_Layer *layer = eimg_LayerCreate((file + "(:Layer_1)").c_str(), 1, EGDA_TYPE_F32, 512, 512, nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      WriteAll(layer, 512, 512);
      eimg_LayerClose(layer, &err);
      ASSERT_FALSE(err) << err.Message();
    }
    std::FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    // Writes past 512 KiB more than the file holds fail.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(size) + 512 * 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate((file + "(:Layer_2)").c_str(), 1, EGDA_TYPE_F32, 1024, 1024, nullptr, &err, 0);
    bool flushed = false;
    if (layer) {
      WriteAll(layer, 512, 512, 1);
      flushed = eimg_LayerRasterFlush(layer, 0, &err) == 0;
      eimg_LayerClose(layer, nullptr);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(err);
    ErrorSlot again;
    Eimg_Layer *first = eimg_LayerOpen((file + "(:Layer_1)").c_str(), nullptr, &again, 0);
    ASSERT_NE(nullptr, first) << again.Message();
    EXPECT_EQ(0, ReadWrong(first, EGDA_TYPE_F32, 0, 0, 512, 512));
    eimg_LayerClose(first, nullptr);
    EXPECT_EQ(nullptr, eimg_LayerOpen((file + "(:Layer_2)").c_str(), nullptr, nullptr, 0));
  }
}

} // namespace

// A file another connection changes between two reads of an open layer, or between a layer's
// close and the next open of the file, is read as it is now: each case changes the file after
// its layer was read and closed, opens it again and reads it while the change is made once more
// under the open layer. Tiles moved past the file's old end read their new pixels, a file put in
// place of the old one is the one read, and damage is refused by the open (or the read) as on a
// first open.
TEST_F(EimgTilesTest, FilesChangedByOthersAreReadAsTheyAreNow) {
  const std::string file = Path("changed.img");
  // The layer of 1024 x 1024 pixels (u8) of that generation, at the name given.
  const auto make = [&](const std::string &name, int32_t generation) {
    std::remove((Path(name)).c_str());
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(Layer(name, 1).c_str(), 1, EGDA_TYPE_U8, 1024, 1024, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    WriteAll(layer, 512, 512, generation);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  };
  // Every tile rewritten with the pixels of generation 1 (taken from a file of that generation),
  // after a table that pushes them past the file's old end.
  const auto rewrite = [&] {
    make("other.img", 1);
    Sql(file, ("ATTACH '" + Path("other.img") + "' AS other; CREATE TABLE IF NOT EXISTS pad(x); "
               "INSERT INTO pad VALUES(zeroblob(3000000)); "
               "UPDATE tile SET data = (SELECT o.data FROM other.tile o WHERE o.id % 4294967296 = tile.id % "
               "4294967296)")
                  .c_str());
  };
  struct Case {
    const char *what;
    std::function<void()> change;
    int32_t generation; // of the pixels read after the change (-1: the file is refused)
  } cases[] = {
      {"tiles rewritten past the old end", rewrite, 1},
      {"file put in its place",
       [&] {
         make("other.img", 1);
         ASSERT_EQ(0, std::rename(Path("other.img").c_str(), file.c_str()));
       },
       1},
      {"tiling damaged", [&] { Sql(file, "UPDATE tiling SET across = 0"); }, -1},
      {"tile cut short", [&] { Sql(file, "UPDATE tile SET data = x'0102' WHERE id % 4294967296 = 1"); }, -1},
      {"file cut short", [&] { ASSERT_EQ(0, truncate(file.c_str(), 200000)); }, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make("changed.img", 0);
    for (int pass = 0; pass < 2; ++pass) { // the second open may take the connection of the first
      ErrorSlot err;
      Eimg_Layer *layer = eimg_LayerOpen(Layer("changed.img", 1).c_str(), nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_U8, 0, 0, 512, 512));
      eimg_LayerClose(layer, &err);
      ASSERT_FALSE(err) << err.Message();
    }
    c.change();
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen(Layer("changed.img", 1).c_str(), nullptr, &err, 0);
    if (c.generation < 0) {
      if (layer) { // refused by the read
        Egda_BaseData *rect = eimg_PixelRectCreate(1024, 1024, EGDA_TYPE_U8, nullptr);
        EXPECT_EQ(-1, eimg_LayerRead(layer, 0, 0, 1024, 1024, rect, &err));
        eimg_PixelRectDelete(rect, nullptr);
      }
      EXPECT_TRUE(err);
      eimg_LayerClose(layer, nullptr);
      continue;
    }
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_U8, 0, 0, 512, 512, c.generation));
    // Changed once more under the open layer: its next read sees it.
    make("other.img", 0);
    Sql(file, ("ATTACH '" + Path("other.img") + "' AS other; CREATE TABLE IF NOT EXISTS pad(x); "
               "INSERT INTO pad VALUES(zeroblob(3000000)); "
               "UPDATE tile SET data = (SELECT o.data FROM other.tile o WHERE o.id % 4294967296 = tile.id % "
               "4294967296)")
                  .c_str());
    EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_U8, 0, 0, 512, 512, 0));
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << err.Message();
  }
}

// A file cut short behind the back of an open layer that has read it, its header intact: every
// later read either gives the stored pixels or fails with a report, whichever page the cut falls
// on (never zeros in place of the missing pages, never a fault of the process); a file that lost
// whole pages is refused.
TEST_F(EimgTilesTest, FilesCutShortUnderAnOpenLayerAreReported) {
  const std::string file = Path("cut.img");
  const auto make = [&] {
    std::remove(file.c_str());
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(Layer("cut.img", 1).c_str(), 1, EGDA_TYPE_U8, 1024, 1024, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    WriteAll(layer, 512, 512);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  };
  make();
  const int64_t page = SqlNumber(file, "PRAGMA page_size");
  const int64_t pages = SqlNumber(file, "PRAGMA page_count");
  ASSERT_GT(page, 0);
  ASSERT_GT(pages, 4);
  Egda_BaseData *rect = eimg_PixelRectCreate(512, 512, EGDA_TYPE_U8, nullptr);
  // Cut at every page but the first few (which hold the records the open reads), and within one.
  for (int64_t cut = 2 * page; cut < pages * page; cut += page) {
    for (const int64_t at : {cut, cut + page / 2}) {
      SCOPED_TRACE(at);
      make();
      ErrorSlot err;
      Eimg_Layer *layer = eimg_LayerOpen(Layer("cut.img", 1).c_str(), nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      EXPECT_EQ(0, ReadWrong(layer, EGDA_TYPE_U8, 0, 0, 512, 512));
      ASSERT_EQ(0, truncate(file.c_str(), at));
      int failed = 0;
      for (int32_t y = 0; y < 1024; y += 512)
        for (int32_t x = 0; x < 1024; x += 512) {
          ErrorSlot readErr;
          if (eimg_LayerRead(layer, x, y, 512, 512, rect, &readErr) != 0) {
            EXPECT_TRUE(readErr);
            ++failed;
            continue;
          }
          EXPECT_EQ(0, Wrong(rect, EGDA_TYPE_U8, x, y, 512, 512, 1024, 1024)) << x << ", " << y;
        }
      if (at == cut) {
        EXPECT_GT(failed, 0); // pages the file counts are missing
      }
      eimg_LayerClose(layer, nullptr);
    }
  }
  eimg_PixelRectDelete(rect, nullptr);
}

// A layer whose node another handle deleted while the layer was open for writing: a read reports
// it, its later flush and close report that the pixels have nowhere to go, and leave no blocks or tiles of
// the deleted entry, which a layer made afterwards (under the same entry number) would read as its own.
TEST_F(EimgTilesTest, PixelsOfALayerDeletedBehindItsBackAreReportedLostAndLeaveNothing) {
  struct Case {
    const char *kind;
    int32_t side; // a layer in blocks, or in tiles
  };
  for (const Case c : {Case{"blocks", 300}, Case{"tiles", 1024}}) {
    SCOPED_TRACE(c.kind);
    const std::string file = Path(std::string(c.kind) + ".img");
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(Layer(std::string(c.kind) + ".img", 1).c_str(), 1, EGDA_TYPE_U8, c.side,
                                         c.side, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *rect = eimg_PixelRectCreate(c.side, c.side, EGDA_TYPE_U8, nullptr);
    std::memset(rect->data, 9, static_cast<std::size_t>(c.side) * c.side);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, c.side, c.side, rect, &err)) << err.Message();
    ASSERT_EQ(0, eimg_LayerRasterFlush(layer, 0, &err)) << err.Message();
    Ehfa_File *other = ehfa_FileOpen(file.c_str(), "r+", nullptr, &err);
    ASSERT_NE(nullptr, other) << err.Message();
    ASSERT_NE(nullptr, ehfa_EntrySeek(other, EHFA_PATH, ":Layer_1", &err)) << err.Message();
    ASSERT_EQ(0, ehfa_EntryDelete(other, &err)) << err.Message();
    ehfa_FileClose(other, &err);
    ASSERT_FALSE(err) << err.Message();
    // A read finds no stored pixels of the layer: reported, not the zeros of blocks never written.
    EXPECT_EQ(-1, eimg_LayerRead(layer, 0, 0, c.side, c.side, rect, &err));
    EXPECT_NE(std::string::npos, err.Message().find("has no stored pixels to read")) << err.Message();
    std::memset(rect->data, 7, static_cast<std::size_t>(c.side) * c.side);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, c.side, c.side, rect, &err)) << err.Message();
    EXPECT_EQ(-1, eimg_LayerRasterFlush(layer, 0, &err));
    EXPECT_TRUE(err);
    eimg_LayerClose(layer, &err);
    EXPECT_TRUE(err);
    EXPECT_EQ(0, SqlNumber(file, "SELECT count(*) FROM block WHERE entry NOT IN (SELECT id FROM entry)"));
    if (c.side > 300) {
      EXPECT_EQ(0, SqlNumber(file, "SELECT count(*) FROM tile WHERE id / 4294967296 NOT IN (SELECT id FROM entry)"));
    }
    // A new layer reads zeros where it was never written.
    layer = eimg_LayerCreate(Layer(std::string(c.kind) + ".img", 2).c_str(), 1, EGDA_TYPE_U8, c.side, c.side, nullptr,
                             &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    layer = eimg_LayerOpen(Layer(std::string(c.kind) + ".img", 2).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, c.side, c.side, rect, &err)) << err.Message();
    EXPECT_EQ(0, rect->data[0]);
    EXPECT_EQ(0, rect->data[static_cast<std::size_t>(c.side) * c.side - 1]);
    eimg_LayerClose(layer, nullptr);
    eimg_PixelRectDelete(rect, nullptr);
  }
}

// A layer that another handle made again in another type or size while it was open: every read
// of the old handle reports it, not the first alone (the later ones had read the new layer's
// blocks, signed bytes of -1 as 255, with success).
TEST_F(EimgTilesTest, EveryReadOfALayerMadeAgainBehindItsBackIsReported) {
  struct Case {
    const char *what;
    int32_t pixelType, side;
  };
  for (const Case c : {Case{"another type", EGDA_TYPE_S8, 64}, Case{"another size", EGDA_TYPE_U8, 16}}) {
    SCOPED_TRACE(c.what);
    const std::string name = Layer("again.img", 1);
    ErrorSlot err;
    Egda_BaseData *rect = eimg_PixelRectCreate(64, 64, EGDA_TYPE_U8, nullptr);
    std::memset(rect->data, 7, 64 * 64);
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 64, 64, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 64, 64, rect, &err)) << err.Message();
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    Eimg_Layer *old = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, old) << err.Message();
    ASSERT_EQ(0, eimg_LayerRead(old, 0, 0, 8, 8, rect, &err)) << err.Message();
    EXPECT_EQ(7, rect->data[0]);

    Eimg_Layer *again = eimg_LayerCreate(name.c_str(), 1, c.pixelType, c.side, c.side, nullptr, &err, 0);
    ASSERT_NE(nullptr, again) << err.Message();
    Egda_BaseData *ones = eimg_PixelRectCreate(c.side, c.side, c.pixelType, nullptr);
    std::memset(ones->data, 0xFF, static_cast<std::size_t>(c.side) * c.side);
    ASSERT_EQ(0, eimg_LayerWrite(again, 0, 0, c.side, c.side, ones, &err)) << err.Message();
    eimg_LayerClose(again, &err);
    ASSERT_FALSE(err) << err.Message();
    for (int read = 0; read < 3; ++read) {
      std::memset(rect->data, 99, 64 * 64);
      EXPECT_EQ(-1, eimg_LayerRead(old, 0, 0, 8, 8, rect, &err)) << read;
      EXPECT_NE(std::string::npos, err.Message().find("has no stored pixels to read")) << read << err.Message();
      EXPECT_EQ(99, rect->data[0]) << read;
    }
    eimg_LayerClose(old, nullptr);
    eimg_PixelRectDelete(ones, nullptr);
    eimg_PixelRectDelete(rect, nullptr);
    std::filesystem::remove(Path("again.img"));
  }
}

namespace {

// What the database alone reads of the tile numbered `index` of the file (its blob), or why it
// cannot.
struct Stored {
  std::vector<uint8_t> bytes;
  std::string failure;
};

Stored StoredTile(const std::string &path, int64_t index) {
  Stored stored;
  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT data FROM tile WHERE id % 4294967296 = ?1", -1, &stmt, nullptr) != SQLITE_OK) {
    stored.failure = sqlite3_errmsg(db);
  } else {
    sqlite3_bind_int64(stmt, 1, index);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto *data = static_cast<const uint8_t *>(sqlite3_column_blob(stmt, 0));
      const int size = sqlite3_column_bytes(stmt, 0);
      if (data) stored.bytes.assign(data, data + size);
    }
    if (stored.bytes.empty()) stored.failure = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return stored;
}

// The chains of pages of the file's tiles, in the order of their keys, each in its order.
std::vector<std::vector<int64_t>> Chains(const std::string &path) {
  std::vector<std::vector<int64_t>> chains;
  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  // Overflow pages are listed as "<cell path>+<n>", cells in the order of their keys.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT path, pageno FROM dbstat WHERE name = 'tile' AND pagetype = 'overflow' "
                             "ORDER BY path", -1, &stmt, nullptr) == SQLITE_OK) {
    std::string cell;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string at = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
      const std::string owner = at.substr(0, at.find('+'));
      if (chains.empty() || owner != cell) chains.emplace_back();
      cell = owner;
      chains.back().push_back(sqlite3_column_int64(stmt, 1));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return chains;
}

} // namespace

// The bytes a window of one whole tile reads (straight from the pages of the tile's chain into
// the window) are those the database reads of the tile, whatever the page size, the bytes kept
// at the end of each page, and the columns stored before the tile in its row.
TEST_F(EimgTilesTest, TilesReadStraightIntoWindowsAreWhatTheDatabaseReads) {
  struct Case {
    int32_t page, reserved, type;
    int32_t note; // bytes of a column stored before the tile (0: none)
  } const cases[] = {{512, 0, EGDA_TYPE_U8, 0},     {1024, 0, EGDA_TYPE_F32, 0},   {4096, 8, EGDA_TYPE_U8, 0},
                     {65536, 0, EGDA_TYPE_U8, 0},   {65536, 32, EGDA_TYPE_F32, 0}, {4096, 0, EGDA_TYPE_U8, 10},
                     {4096, 0, EGDA_TYPE_U8, 300},  {4096, 0, EGDA_TYPE_U8, 2000}, {65536, 0, EGDA_TYPE_U8, 57500},
                     {65536, 0, EGDA_TYPE_F32, 9}};
  const std::string file = Path("straight.img");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.reserved << " " << c.type << " " << c.note);
    std::remove(file.c_str());
    ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
    {
      sqlite3 *db = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
      int reserve = c.reserved;
      sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
      const std::string sql = "PRAGMA page_size = " + std::to_string(c.page) + "; VACUUM";
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
      sqlite3_close(db);
    }
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(Layer("straight.img", 1).c_str(), 1, c.type, 1024, 512, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    WriteAll(layer, 1024, 512);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    if (c.note > 0)
      Sql(file, ("CREATE TABLE moved(id INTEGER PRIMARY KEY, note, data BLOB); INSERT INTO moved SELECT id, "
                 "zeroblob(" + std::to_string(c.note) + "), data FROM tile; DROP TABLE tile; "
                 "ALTER TABLE moved RENAME TO tile")
                    .c_str());
    ASSERT_EQ(c.page, SqlNumber(file, "PRAGMA page_size"));
    layer = eimg_LayerOpen(Layer("straight.img", 1).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *rect = eimg_PixelRectCreate(512, 512, c.type, nullptr);
    for (int64_t tile = 0; tile < 2; ++tile) {
      const Stored stored = StoredTile(file, tile);
      ASSERT_EQ(std::size_t{512} * 512 * rect->elementSize, stored.bytes.size()) << stored.failure;
      ASSERT_EQ(0, eimg_LayerRead(layer, static_cast<int32_t>(tile) * 512, 0, 512, 512, rect, &err)) << err.Message();
      EXPECT_EQ(0, std::memcmp(stored.bytes.data(), rect->data, stored.bytes.size())) << "tile " << tile;
      EXPECT_EQ(0, Wrong(rect, c.type, static_cast<int32_t>(tile) * 512, 0, 512, 512, 1024, 512)) << "tile " << tile;
    }
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
}

// The bytes a window of one whole block of a layer kept in blocks reads are those the database
// reads of the block, whatever the page size and the bytes the block's coordinates take in its
// row (0 and 1 none, then one or two), and in a block table with a column before the blocks.
TEST_F(EimgTilesTest, BlocksReadStraightIntoWindowsAreWhatTheDatabaseReads) {
  struct Case {
    int32_t page, type, block, across, down;
    bool note; // a column stored before each block in its row
  } const cases[] = {{4096, EGDA_TYPE_U8, 64, 140, 3, false},  {4096, EGDA_TYPE_F32, 32, 130, 2, false},
                     {65536, EGDA_TYPE_U8, 256, 3, 1, false},  {65536, EGDA_TYPE_F64, 128, 3, 2, false},
                     {4096, EGDA_TYPE_U8, 64, 140, 2, true}};
  const std::string file = Path("blocks.img");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.type << " " << c.block << " " << c.across << " " << c.note);
    std::remove(file.c_str());
    ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
    Sql(file, ("PRAGMA page_size = " + std::to_string(c.page) + "; VACUUM").c_str());
    const int32_t width = c.block * c.across, height = c.block * c.down;
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(Layer("blocks.img", 1).c_str(), 1, c.type, width, height, nullptr, &err,
                                         EIMG_OPTION_BLOCK_SIZE, c.block, c.block, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    WriteAll(layer, c.block, c.block);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(int64_t{c.across} * c.down, SqlNumber(file, "SELECT count(*) FROM block"));
    if (c.note)
      Sql(file, "CREATE TABLE moved(entry INTEGER NOT NULL, row INTEGER NOT NULL, col INTEGER NOT NULL, note, "
                "data BLOB, PRIMARY KEY(entry, row, col)); INSERT INTO moved SELECT entry, row, col, zeroblob(10), "
                "data FROM block; DROP TABLE block; ALTER TABLE moved RENAME TO block");
    ASSERT_EQ(c.page, SqlNumber(file, "PRAGMA page_size"));
    layer = eimg_LayerOpen(Layer("blocks.img", 1).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *rect = eimg_PixelRectCreate(c.block, c.block, c.type, nullptr);
    for (int32_t row = 0; row < c.down; ++row)
      for (int32_t col = 0; col < c.across; col += col < 2 || col + 1 >= c.across ? 1 : 63) {
        SCOPED_TRACE(testing::Message() << "block " << row << ", " << col);
        sqlite3 *db = nullptr;
        sqlite3_stmt *stmt = nullptr;
        std::vector<uint8_t> stored;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        if (sqlite3_prepare_v2(db, "SELECT data FROM block WHERE row = ?1 AND col = ?2", -1, &stmt, nullptr) ==
            SQLITE_OK) {
          sqlite3_bind_int(stmt, 1, row);
          sqlite3_bind_int(stmt, 2, col);
          if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *data = static_cast<const uint8_t *>(sqlite3_column_blob(stmt, 0));
            if (data) stored.assign(data, data + sqlite3_column_bytes(stmt, 0));
          }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        ASSERT_EQ(std::size_t(c.block) * c.block * rect->elementSize, stored.size());
        ASSERT_EQ(0, eimg_LayerRead(layer, col * c.block, row * c.block, c.block, c.block, rect, &err))
            << err.Message();
        EXPECT_EQ(0, std::memcmp(stored.data(), rect->data, stored.size()));
        EXPECT_EQ(0, Wrong(rect, c.type, col * c.block, row * c.block, c.block, c.block, width, height));
      }
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
}

// A window one block wide over a layer kept in blocks takes the blocks it holds whole straight
// from the file, the others through the cache: the pixels stored, zeros for blocks never written, those of a
// block changed since the last flush, and boundary beyond the layer, whatever the window holds
// before.
TEST_F(EimgTilesTest, WindowsOverLayersKeptInBlocksTakeStoredUnwrittenAndChangedBlocks) {
  constexpr int32_t kWidth = 300, kHeight = 200, kBlock = 64; // 5 x 4 blocks, the last ones cut
  const std::string name = Layer("kept.img", 1);
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kWidth, kHeight, nullptr, &err,
                                       EIMG_OPTION_BLOCK_SIZE, kBlock, kBlock, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  // The first two rows of blocks stored, the third never written.
  Egda_BaseData *stored = eimg_PixelRectCreate(kWidth, 2 * kBlock, EGDA_TYPE_U8, nullptr);
  for (int32_t r = 0; r < 2 * kBlock; ++r)
    for (int32_t c = 0; c < kWidth; ++c) Set(stored, r, c, Pattern(EGDA_TYPE_U8, c, r));
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, kWidth, 2 * kBlock, stored, &err)) << err.Message();
  eimg_PixelRectDelete(stored, nullptr);
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  ASSERT_EQ(kBlock, layer->blockWidth);
  // Block (1, 1) changed and not flushed.
  Egda_BaseData *changed = eimg_PixelRectCreate(kBlock, kBlock, EGDA_TYPE_U8, nullptr);
  for (int32_t r = 0; r < kBlock; ++r)
    for (int32_t c = 0; c < kBlock; ++c) Set(changed, r, c, Pattern(EGDA_TYPE_U8, kBlock + c, kBlock + r, 1));
  ASSERT_EQ(0, eimg_LayerWrite(layer, kBlock, kBlock, kBlock, kBlock, changed, &err)) << err.Message();
  eimg_PixelRectDelete(changed, nullptr);
  const auto expected = [&](int32_t x, int32_t y) -> double {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || y >= 2 * kBlock) return 0;
    const bool again = x >= kBlock && x < 2 * kBlock && y >= kBlock && y < 2 * kBlock;
    return Pattern(EGDA_TYPE_U8, x, y, again ? 1 : 0).real();
  };
  struct Window {
    int32_t x, y, width, height;
  } const windows[] = {// a block wide: the blocks inside it straight from the file
                       {kBlock, 0, kBlock, kHeight}, {0, kBlock, kBlock, 2 * kBlock}, {kBlock, kBlock, kBlock, kBlock},
                       {4 * kBlock, 0, kBlock, kHeight}, {kBlock, -kBlock, kBlock, 5 * kBlock},
                       // wider: through the cache
                       {0, 0, kWidth, kHeight}, {-kBlock, -kBlock, 3 * kBlock, 3 * kBlock}, {10, 5, 200, 150}};
  for (int32_t pass = 0; pass < 2; ++pass) // the second after the changed block was flushed
    for (const Window &w : windows) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ", window " << w.x << ", " << w.y << ", " << w.width
                                      << " x " << w.height);
      Egda_BaseData *rect = eimg_PixelRectCreate(w.width, w.height, EGDA_TYPE_U8, nullptr);
      std::memset(rect->data, 0xEE, static_cast<std::size_t>(w.width) * w.height);
      ASSERT_EQ(0, eimg_LayerRead(layer, w.x, w.y, w.width, w.height, rect, &err)) << err.Message();
      int64_t wrong = 0;
      for (int32_t r = 0; r < w.height; ++r)
        for (int32_t c = 0; c < w.width; ++c) wrong += Get(rect, r, c).real() != expected(w.x + c, w.y + r);
      EXPECT_EQ(0, wrong);
      eimg_PixelRectDelete(rect, nullptr);
      if (pass == 0 && &w == &windows[std::size(windows) - 1]) {
        ASSERT_EQ(0, eimg_LayerRasterFlush(layer, 0, &err)) << err.Message();
      }
    }
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << err.Message();
}

// Tiles whose chains were damaged behind the database's back read as the database alone reads
// them: the same bytes where it reads bytes, a report where it refuses the tile.
TEST_F(EimgTilesTest, DamagedChainsReadAsTheDatabaseReadsThem) {
  const std::string file = Path("chains.img");
  constexpr int64_t kPage = 4096;
  // The link of a page of the first tile's chain set to another page (of the chains given).
  struct Case {
    const char *what;
    std::function<std::pair<int64_t, int64_t>(const std::vector<std::vector<int64_t>> &)> link; // page, new link
  } const cases[] = {
      {"chain cut", [](const auto &ch) { return std::make_pair(ch[0][5], int64_t{0}); }},
      {"chain led past the file", [](const auto &ch) { return std::make_pair(ch[0][5], int64_t{0x7fffffff}); }},
      {"chain led into the other tile", [](const auto &ch) { return std::make_pair(ch[0][5], ch[1][0]); }},
      {"chain led back on itself", [](const auto &ch) { return std::make_pair(ch[0][5], ch[0][1]); }},
      {"chain led to the first page", [](const auto &ch) { return std::make_pair(ch[0][5], int64_t{1}); }},
      {"last page linked on", [](const auto &ch) { return std::make_pair(ch[0].back(), ch[1][0]); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(file.c_str());
    ehfa_FileClose(ehfa_FileCreate(file.c_str(), nullptr, nullptr), nullptr);
    Sql(file, "PRAGMA page_size = 4096; VACUUM");
    ErrorSlot err;
    // Larger than the files an open checks whole.
    Eimg_Layer *layer = eimg_LayerCreate(Layer("chains.img", 1).c_str(), 1, EGDA_TYPE_U8, 2048, 512, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    WriteAll(layer, 1024, 512);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    const std::vector<std::vector<int64_t>> chains = Chains(file);
    ASSERT_EQ(4u, chains.size());
    ASSERT_GT(chains[0].size(), 10u);
    const auto [page, link] = c.link(chains);
    const uint8_t bytes[4] = {uint8_t(link >> 24), uint8_t(link >> 16), uint8_t(link >> 8), uint8_t(link)};
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, ::pwrite(fd, bytes, 4, (page - 1) * kPage));
    ::close(fd);
    const Stored stored = StoredTile(file, 0);
    layer = eimg_LayerOpen(Layer("chains.img", 1).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *rect = eimg_PixelRectCreate(512, 512, EGDA_TYPE_U8, nullptr);
    const int32_t read = eimg_LayerRead(layer, 0, 0, 512, 512, rect, &err);
    if (stored.bytes.size() == std::size_t{512} * 512) {
      ASSERT_EQ(0, read) << err.Message();
      EXPECT_EQ(0, std::memcmp(stored.bytes.data(), rect->data, stored.bytes.size()));
    } else {
      EXPECT_EQ(-1, read) << stored.failure;
      EXPECT_TRUE(err);
    }
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
}

// Windows read while another process rewrites the layer, flush after flush, each hold the pixels
// of one flush, whole.
TEST_F(EimgTilesTest, WindowsReadWhileAnotherProcessWritesHoldOneFlush) {
  constexpr int32_t kSide = 1024, kFlushes = 40;
  const std::string name = Layer("busy.img", 1);
  Egda_BaseData *rect = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
  const auto write = [&](Eimg_Layer *layer, int32_t value) {
    std::memset(rect->data, value, static_cast<std::size_t>(kSide) * kSide);
    return eimg_LayerWrite(layer, 0, 0, kSide, kSide, rect, nullptr) == 0 &&
           eimg_LayerRasterFlush(layer, 0, nullptr) == 0;
  };
  {
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kSide, kSide, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_TRUE(write(layer, 1));
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  }
  const pid_t child = fork();
  if (child == 0) {
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
    for (int32_t value = 2; layer && value <= kFlushes; ++value)
      if (!write(layer, value)) _exit(1);
    if (layer) eimg_LayerClose(layer, nullptr);
    _exit(layer ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  for (bool running = true; running;) {
    running = waitpid(child, &status, WNOHANG) == 0;
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, kSide, kSide, rect, &err)) << err.Message();
    eimg_LayerClose(layer, nullptr);
    const std::set<uint8_t> values(rect->data, rect->data + int64_t{kSide} * kSide);
    ASSERT_EQ(1u, values.size());
    EXPECT_GE(*values.begin(), 1);
    if (!running) {
      EXPECT_EQ(kFlushes, *values.begin());
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  eimg_PixelRectDelete(rect, nullptr);
}
